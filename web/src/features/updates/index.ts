// What the other features use from the updates. The update dialog loads lazily by its own path.
export { useUpdaterStore } from "./updater";
