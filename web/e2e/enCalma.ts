// A screen measured only once it is whole: what the test waits for is drawn, no query of the
// page's cache is on its way (a retry's pause counts as on its way), no change is being saved,
// the fonts are in and nothing is moving (no finite animation running, and no element whose
// opacity or transform a script is still stepping); the same holds over two frames in a row,
// since one answer can start the next query. A loaded machine only makes this take longer.
import type { Locator, Page } from "@playwright/test";

export async function enCalma(page: Page, ...listos: Locator[]) {
  for (const l of listos) await l.first().waitFor({ state: "visible" });
  await page.waitForFunction(
    () =>
      new Promise<boolean>((ok) => {
        const sinTrabajo = () => {
          const c = (window as any).__TANSTACK_QUERY_CLIENT__;
          if (c && (c.isFetching() > 0 || c.isMutating() > 0)) return false;
          // Finite animations only: a spinner turns for as long as it is shown.
          return document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity);
        };
        // What a script animates frame by frame: opacity and transform of every element that no
        // endless animation moves.
        const foto = () =>
          [...document.querySelectorAll<HTMLElement>("body *")]
            .filter((e) => !e.getAnimations().some((a) => a.effect?.getComputedTiming().endTime === Infinity))
            .map((e) => {
              const s = getComputedStyle(e);
              return `${s.opacity} ${s.transform}`;
            })
            .join("|");
        void document.fonts.ready.then(() => {
          if (!sinTrabajo()) return ok(false);
          const antes = foto();
          requestAnimationFrame(() => requestAnimationFrame(() => ok(sinTrabajo() && foto() === antes)));
        });
      }),
    undefined,
    { polling: 50 },
  );
}
