import { normalise_extension } from "../dialogs";
import { useExplorer } from "../state";

const MIB = 1024 * 1024;
const MIN_SIZES: ReadonlyArray<[number, string]> = [
  [0, "Any size"],
  [10 * MIB, "10 MiB"],
  [100 * MIB, "100 MiB"],
  [1024 * MIB, "1 GiB"],
];

export function PreferencesDialog() {
  const { state, patch, actions } = useExplorer();
  const query = state.viewQuery;
  return (
    <>
      <p className="modal-intro">Everything here stays on this computer.</p>
      <label className="setting">
        <span>
          Appearance<small>A brighter view, or a quieter dark workspace.</small>
        </span>
        <select
          aria-label="Appearance"
          value={state.lightTheme ? "light" : "dark"}
          onChange={(e) => patch({ lightTheme: e.target.value === "light" })}
        >
          <option value="dark">Midnight course</option>
          <option value="light">Daylight course</option>
        </select>
      </label>
      <label className="setting">
        <span>
          Size measurement<small>Allocated space counts hard-linked storage once.</small>
        </span>
        <select
          aria-label="Size measurement"
          value={query.allocated ? "allocated" : "logical"}
          onChange={(e) => actions.update_query({ allocated: e.target.value === "allocated" })}
        >
          <option value="logical">File size</option>
          <option value="allocated">Allocated space</option>
        </select>
      </label>
      <label className="setting">
        <span>
          File extension<small>Filter the list; the map still shows the full folder.</small>
        </span>
        <input
          aria-label="File extension"
          placeholder="e.g. zip"
          value={query.extension}
          onChange={(e) => actions.update_query({ extension: normalise_extension(e.target.value) })}
        />
      </label>
      <label className="setting">
        <span>Minimum size</span>
        <select
          aria-label="Minimum size"
          value={String(query.minSize)}
          onChange={(e) => actions.update_query({ minSize: Number(e.target.value) })}
        >
          {MIN_SIZES.map(([value, text]) => (
            <option key={value} value={String(value)}>
              {text}
            </option>
          ))}
        </select>
      </label>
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
