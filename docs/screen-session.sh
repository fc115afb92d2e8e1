# Sourced by the screenshot scripts: a virtual screen with the openbox window
# manager, and how to find and photograph a window on it. The caller keeps a
# pids array and kills its entries on exit.

# start_screen DISPLAY
start_screen() {
  Xvfb "$1" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$1
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
}

window_id() { xdotool search --sync --onlyvisible --name "^$1\$" | head -1; }

# The window with openbox's frame around it.
shoot() {
  local frame
  frame=$(xwininfo -id "$1" -children | awk '/Parent window id/ {print $4}')
  import -window "$frame" "$2"
}
