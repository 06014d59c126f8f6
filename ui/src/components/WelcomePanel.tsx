// Placeholder of the welcome panel shown before the first scan status.
import { ArrowRight, FolderOpen, HardDrive, ShieldCheck } from "lucide-react";
import { useExplorer } from "../state";

export function WelcomePanel() {
  const { actions } = useExplorer();
  return (
    <section className="welcome">
      <div className="welcome-art" aria-hidden="true">
        <svg viewBox="0 0 640 640" />
        <div className="welcome-center">
          <HardDrive size={30} />
          <span>
            Your space.
            <br />A fresh perspective.
          </span>
        </div>
      </div>
      <div className="welcome-copy">
        <p className="eyebrow">READY WHEN YOU ARE</p>
        <h2>
          Meet your disk
          <br />
          from a new angle.
        </h2>
        <p>Choose a folder or drive. Quorvane turns its contents into a map you can explore, one layer at a time.</p>
        <button type="button" className="primary-button">
          <FolderOpen size={17} /> Choose a folder <ArrowRight size={17} />
        </button>
        <button type="button" className="text-button" onClick={() => actions.enter_sample_mode()}>
          Or explore a sample <ArrowRight size={15} />
        </button>
        <p className="welcome-trust">
          <ShieldCheck size={15} /> Local scans. No account. Always free.
        </p>
      </div>
    </section>
  );
}
