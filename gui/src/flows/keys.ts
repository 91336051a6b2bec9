// Global keys and mouse buttons: arrows and the back/forward buttons turn pages, Ctrl+Z/Y undo and redo.
import { useEffect, type MutableRefObject } from "react";
import type { Screen, ScreenHooks } from "../state/types";

function isTextTarget(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  return t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement;
}

export function useGlobalKeys(screen: () => Screen, hooks: MutableRefObject<ScreenHooks>) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTextTarget(e.target)) return;
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      const review = screen() === "review";
      const paging = review || screen() === "result";
      if (mod && k === "z" && !e.shiftKey) {
        e.preventDefault();
        if (review) hooks.current.undo?.();
      } else if (mod && (k === "y" || (k === "z" && e.shiftKey))) {
        e.preventDefault();
        if (review) hooks.current.redo?.();
      } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        e.preventDefault();
        if (paging) hooks.current.go?.(e.key === "ArrowLeft" ? -1 : 1);
      }
    };
    const isNav = (e: MouseEvent) => e.button === 3 || e.button === 4;
    const swallow = (e: MouseEvent) => {
      if (isNav(e)) e.preventDefault();
    };
    const onUp = (e: MouseEvent) => {
      if (!isNav(e)) return;
      e.preventDefault();
      const sc = screen();
      if (sc === "review" || sc === "result") hooks.current.go?.(e.button === 3 ? -1 : 1);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", swallow);
    window.addEventListener("auxclick", swallow);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", swallow);
      window.removeEventListener("auxclick", swallow);
      window.removeEventListener("mouseup", onUp);
    };
  }, [screen, hooks]);
}
