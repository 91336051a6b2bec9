import { createRoot } from "react-dom/client";
import { App } from "./App";
import { inShell } from "./bridge";
import "./styles.css";
import { installTooltips } from "./ui/tooltips";

// Every right click is ignored, on every screen.
document.addEventListener("contextmenu", (e) => e.preventDefault());

// The desktop window shows no tooltips of its own; a plain browser keeps its own.
if (inShell()) installTooltips(document);

const root = document.getElementById("root");
if (root) createRoot(root).render(<App />);
