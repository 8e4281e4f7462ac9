// What the views may know about where the document runs.
export { isDesktopShell, isMac, isWindows, platformLabel, systemWords } from '../platform/bridge';
