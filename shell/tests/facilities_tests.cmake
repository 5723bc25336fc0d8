# Real-window tests of the desktop facilities (tray, window lifecycle, single instance,
# native commands, notifications, links) are added here; the unit tests of their handlers
# are part of the shell's unit-test executable.
