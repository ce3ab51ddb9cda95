// The GTK application: replaced by the window and web-view implementation.
