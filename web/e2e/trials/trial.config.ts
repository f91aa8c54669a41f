import base from "../../playwright.config";
export default { ...base, testDir: ".", testMatch: "**/*.trial.ts", workers: 1, reporter: [["list"]] };
