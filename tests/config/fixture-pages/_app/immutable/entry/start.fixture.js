// Marks the page as started, so a test can see that module scripts run.
document.documentElement.dataset.started = "yes";
