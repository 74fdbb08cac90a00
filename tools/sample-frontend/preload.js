// Runs in every station window before its page. The sample front end needs nothing from it but
// this mark, which lets a test see that the preload script of the window definitions was loaded.
window.stationPreloaded = true;
