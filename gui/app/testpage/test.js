// The window tests' stand-in for the front-end: shows the version and records every window event.
const bridge = window.__VARNO_BRIDGE__;
window.__events = [];
for (const name of ["pipeline-progress", "runtime-status", "update-progress", "update-intent"]) {
  bridge.listen(name, (payload) => {
    window.__events.push({ name, payload });
    document.getElementById("events").textContent += name + " " + JSON.stringify(payload) + "\n";
  });
}
bridge.invoke("app_version", {}).then((v) => {
  document.getElementById("version").textContent = v;
});
