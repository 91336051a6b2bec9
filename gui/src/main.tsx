import { createRoot } from "react-dom/client";
import { App } from "./App";
import "./styles.css";

// Every right click is ignored, on every screen.
document.addEventListener("contextmenu", (e) => e.preventDefault());

const root = document.getElementById("root");
if (root) createRoot(root).render(<App />);
