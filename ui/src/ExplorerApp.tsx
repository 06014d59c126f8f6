import { isNative as shellIsNative, native_api } from "./api";
import type { NativeApi } from "./api";
import { ExplorerContext, useExplorer, useExplorerState } from "./state";
import { Sidebar } from "./components/Sidebar";
import { TopBar } from "./components/TopBar";
import { PageHeading } from "./components/PageHeading";
import { ErrorBanner } from "./components/ErrorBanner";
import { MetricsStrip } from "./components/MetricsStrip";
import { ChartPanel } from "./components/ChartPanel";
import { FileList } from "./components/FileList";
import { SelectionStrip } from "./components/SelectionStrip";
import { WelcomePanel } from "./components/WelcomePanel";
import { Footer } from "./components/Footer";
import { Toast } from "./components/Toast";
import { ActiveDialog } from "./components/Dialogs";

export interface ExplorerAppProps {
  /** Tests pass a fake bridge and window flag; the page uses the shell's. */
  api?: NativeApi;
  native?: boolean;
}

export function ExplorerApp({ api = native_api, native = shellIsNative }: ExplorerAppProps) {
  const explorer = useExplorerState({ api, isNative: native });
  return (
    <ExplorerContext.Provider value={explorer}>
      <ExplorerFrame />
    </ExplorerContext.Provider>
  );
}

/** The whole page, drawn from the state that `ExplorerApp` provides. */
export function ExplorerFrame() {
  const { state } = useExplorer();
  return (
    <div className="app-shell">
      <a className="skip-link" href="#explorer">
        Skip to explorer
      </a>
      <Sidebar />
      <main className="main" id="explorer">
        <TopBar />
        <PageHeading />
        {state.errorText && !state.activeModal ? <ErrorBanner dismissible /> : null}
        {state.currentStatus ? (
          <>
            <MetricsStrip />
            <section className={state.viewQuery.recursive ? "explorer-grid file-mode" : "explorer-grid"}>
              <ChartPanel />
              <FileList />
            </section>
            <SelectionStrip />
          </>
        ) : (
          <WelcomePanel />
        )}
        <Footer />
      </main>
      {state.toastText ? <Toast /> : null}
      {state.activeModal ? <ActiveDialog /> : null}
    </div>
  );
}
