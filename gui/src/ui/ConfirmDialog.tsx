// A question the user answers before something that cannot be taken back: the safe answer is the default,
// Escape and a click beside the box count as that answer.
import { useCallback, useEffect, useRef, useState } from "react";

export interface ConfirmQuestion {
  title: string;
  text: string;
  yes: string;
  no: string;
}

/** The question being asked, if any, and `ask`, which shows one and resolves with the answer. */
export function useConfirm() {
  const [question, setQuestion] = useState<{ q: ConfirmQuestion; answer: (yes: boolean) => void } | null>(null);
  const ask = useCallback(
    (q: ConfirmQuestion) =>
      new Promise<boolean>((resolve) =>
        setQuestion({
          q,
          answer: (yes) => {
            setQuestion(null);
            resolve(yes);
          },
        }),
      ),
    [],
  );
  return { question, ask };
}

export function ConfirmDialog(p: { q: ConfirmQuestion; onAnswer: (yes: boolean) => void }) {
  const noButton = useRef<HTMLButtonElement>(null);
  const { onAnswer } = p;
  useEffect(() => {
    noButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onAnswer(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onAnswer]);
  return (
    <div className="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onAnswer(false)}>
      <div className="card dialog confirm" role="alertdialog" aria-modal="true" aria-label={p.q.title}>
        <div className="dialog-head">
          <h2>{p.q.title}</h2>
        </div>
        <p className="confirm-text">{p.q.text}</p>
        <div className="confirm-buttons">
          <button className="btn danger" onClick={() => onAnswer(true)}>
            {p.q.yes}
          </button>
          <button ref={noButton} className="btn primary" onClick={() => onAnswer(false)}>
            {p.q.no}
          </button>
        </div>
      </div>
    </div>
  );
}
