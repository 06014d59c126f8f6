import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { ExplorerApp } from "./ExplorerApp";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ExplorerApp />
  </StrictMode>,
);
