import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// Waits end as soon as their condition holds; the limit only matters on a machine so busy
// that a render or a cold module load takes longer than the library's one second.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.__KAV_IPC__;
});

// The page has no 2D canvas here, as in jsdom, but without jsdom's "not implemented" line
// at every mount of a painted background.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
