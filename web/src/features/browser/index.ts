// What the other features use from the browser.
export { useNavegadorStore } from "./useNavegadorStore";
