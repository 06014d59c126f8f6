import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// Testing Library unmounts by itself only where the test API is global, which it is not here.
// A page left mounted keeps its animation frames and timers going past its test, and past the
// end of the file's environment.
afterEach(() => cleanup());
