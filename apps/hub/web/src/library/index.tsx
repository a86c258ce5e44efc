// The library chunk: loaded when the library tab is first shown.
import { LibraryRoot } from "./LibraryRoot";

export { LibraryRoot, libraryConnection, type LibraryClientFactory } from "./LibraryRoot";
export { LibraryTab } from "./LibraryTab";
export default LibraryRoot;
