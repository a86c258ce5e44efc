// Stand-in page of the end-to-end tests until the hub's real page is embedded: the boot
// screen, or the not-in-desktop screen outside the hub.
if (!window.__TESSARY_IPC__) {
  document.getElementById("root").innerHTML =
    '<p data-testid="not-in-desktop">Tessary must run inside the desktop app</p>';
}
