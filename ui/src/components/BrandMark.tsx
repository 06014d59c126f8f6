/** The brand's drawing and word; also shown in the help dialog. */
export function BrandMark() {
  return (
    <div className="brand">
      <svg viewBox="0 0 40 40" aria-hidden="true">
        <ellipse cx="20" cy="20" rx="16" ry="8" transform="rotate(-32 20 20)" />
        <ellipse cx="20" cy="20" rx="10" ry="4" transform="rotate(-32 20 20)" />
        <path d="M5 31h12M4 35h7" />
      </svg>
      <span>
        Quorvane<span className="brand-dot">.</span>
      </span>
    </div>
  );
}
