// The window's tooltips, drawn by the page from each element's `title`. The desktop view's own tooltips stay on
// screen after the element under them is gone (a dialog closed by its titled button) and keep the text an element
// had when the pointer arrived (the theme button after a switch); these go with their element and read its title
// when they appear.

const SHOW_AFTER_MS = 600;
const GAP = 14;

export interface TooltipLayer {
  /** Hides the tooltip and removes the listeners. */
  dispose(): void;
}

export function installTooltips(doc: Document): TooltipLayer {
  const win = doc.defaultView!;
  const tip = doc.createElement("div");
  tip.className = "tip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  doc.body.appendChild(tip);

  let anchor: Element | null = null;
  let timer: number | undefined;
  let x = 0;
  let y = 0;

  const hide = () => {
    win.clearTimeout(timer);
    timer = undefined;
    anchor = null;
    tip.hidden = true;
  };

  const show = () => {
    timer = undefined;
    const text = anchor?.getAttribute("title") ?? "";
    if (anchor === null || !anchor.isConnected || text === "") {
      hide();
      return;
    }
    tip.textContent = text;
    tip.hidden = false;
    // Below and right of the pointer, kept inside the window.
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const left = Math.max(4, Math.min(x + GAP, win.innerWidth - w - 4));
    const top = y + GAP + h > win.innerHeight - 4 ? Math.max(4, y - GAP - h) : y + GAP;
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
  };

  const over = (e: PointerEvent) => {
    x = e.clientX;
    y = e.clientY;
    const el = e.target instanceof Element ? e.target.closest("[title]") : null;
    if (el === anchor) return;
    hide();
    if (el === null) return;
    anchor = el;
    timer = win.setTimeout(show, SHOW_AFTER_MS);
  };
  const move = (e: PointerEvent) => {
    x = e.clientX;
    y = e.clientY;
  };
  const out = (e: PointerEvent) => {
    if (anchor !== null && !(e.relatedTarget instanceof Node && anchor.contains(e.relatedTarget))) hide();
  };
  // Whatever the user does next changes what the tooltip spoke of.
  const done = () => hide();
  // A dialog can close without the pointer moving: its tooltip goes with it.
  const watch = new MutationObserver(() => {
    if (anchor !== null && !anchor.isConnected) hide();
  });
  watch.observe(doc.body, { childList: true, subtree: true });

  doc.addEventListener("pointerover", over, true);
  doc.addEventListener("pointermove", move, true);
  doc.addEventListener("pointerout", out, true);
  for (const name of ["pointerdown", "keydown", "wheel"]) doc.addEventListener(name, done, true);
  win.addEventListener("blur", done);

  return {
    dispose() {
      hide();
      watch.disconnect();
      doc.removeEventListener("pointerover", over, true);
      doc.removeEventListener("pointermove", move, true);
      doc.removeEventListener("pointerout", out, true);
      for (const name of ["pointerdown", "keydown", "wheel"]) doc.removeEventListener(name, done, true);
      win.removeEventListener("blur", done);
      tip.remove();
    },
  };
}
