import type { ReactNode } from "react";
import { normalise_extension } from "../dialogs";
import { useExplorer } from "../state";

/** A select's value and the text it shows. */
type Choice = readonly [value: string, text: string];

const THEMES: ReadonlyArray<Choice> = [
  ["dark", "Midnight course"],
  ["light", "Daylight course"],
];
const BASES: ReadonlyArray<Choice> = [
  ["logical", "File size"],
  ["allocated", "Allocated space"],
];
const MIB = 1024 * 1024;
const MIN_SIZES: ReadonlyArray<Choice> = [
  ["0", "Any size"],
  [String(10 * MIB), "10 MiB"],
  [String(100 * MIB), "100 MiB"],
  [String(1024 * MIB), "1 GiB"],
];

/** One row: the setting's name (which also labels its control) and hint, then the control. */
function Setting({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="setting">
      <span>
        {label}
        {hint !== undefined ? <small>{hint}</small> : null}
      </span>
      {children}
    </label>
  );
}

function SettingSelect(props: {
  label: string;
  hint?: string;
  value: string;
  choices: ReadonlyArray<Choice>;
  onChange: (value: string) => void;
}) {
  return (
    <Setting label={props.label} hint={props.hint}>
      <select aria-label={props.label} value={props.value} onChange={(e) => props.onChange(e.target.value)}>
        {props.choices.map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </select>
    </Setting>
  );
}

export function PreferencesDialog() {
  const { state, patch, actions } = useExplorer();
  const query = state.viewQuery;
  return (
    <>
      <p className="modal-intro">Everything here stays on this computer.</p>
      <SettingSelect
        label="Appearance"
        hint="A brighter view, or a quieter dark workspace."
        value={state.lightTheme ? "light" : "dark"}
        choices={THEMES}
        onChange={(value) => patch({ lightTheme: value === "light" })}
      />
      <SettingSelect
        label="Size measurement"
        hint="Allocated space counts hard-linked storage once."
        value={query.allocated ? "allocated" : "logical"}
        choices={BASES}
        onChange={(value) => actions.update_query({ allocated: value === "allocated" })}
      />
      <Setting label="File extension" hint="Filter the list; the map still shows the full folder.">
        <input
          aria-label="File extension"
          placeholder="e.g. zip"
          value={query.extension}
          onChange={(e) => actions.update_query({ extension: normalise_extension(e.target.value) })}
        />
      </Setting>
      <SettingSelect
        label="Minimum size"
        value={String(query.minSize)}
        choices={MIN_SIZES}
        onChange={(value) => actions.update_query({ minSize: Number(value) })}
      />
      <button
        type="button"
        className="secondary-button full-width"
        onClick={() => {
          actions.enter_sample_mode();
          patch({ activeModal: null });
        }}
      >
        Explore the sample dataset
      </button>
    </>
  );
}
