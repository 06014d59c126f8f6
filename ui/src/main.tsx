import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { ExplorerApp } from "./ExplorerApp";
import { track_input_modality } from "./modality";

track_input_modality();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ExplorerApp />
  </StrictMode>,
);
