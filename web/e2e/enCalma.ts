// A screen measured only once it is whole: what the test waits for is drawn, no query of the
// page's cache is on its way (a retry's pause counts as on its way), no change is being saved,
// the fonts are in and nothing is moving; the same holds over two frames in a row, since one
// answer can start the next query. A loaded machine only makes this take longer.
import type { Locator, Page } from "@playwright/test";

export async function enCalma(page: Page, ...listos: Locator[]) {
  for (const l of listos) await l.first().waitFor({ state: "visible" });
  await page.waitForFunction(
    () =>
      new Promise<boolean>((ok) => {
        const quieta = () => {
          const c = (window as any).__TANSTACK_QUERY_CLIENT__;
          if (c && (c.isFetching() > 0 || c.isMutating() > 0)) return false;
          // Finite animations only: a spinner turns for as long as it is shown.
          return document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity);
        };
        void document.fonts.ready.then(() => {
          if (!quieta()) return ok(false);
          requestAnimationFrame(() => requestAnimationFrame(() => ok(quieta())));
        });
      }),
    undefined,
    { polling: 50 },
  );
}
