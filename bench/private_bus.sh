# Sourced by the benchmark scripts: start_private_bus FOLDER starts a
# dbus-daemon of its own in the background, sets bus_pid, and exports its
# address as DBUS_SESSION_BUS_ADDRESS (the address is kept in FOLDER/bus).
start_private_bus() {
  local folder=$1
  dbus-daemon --session --nofork --nopidfile --print-address=1 >"$folder/bus" 2>/dev/null &
  bus_pid=$!
  for _ in $(seq 50); do [[ -s "$folder/bus" ]] && break; sleep 0.1; done
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$folder/bus")
  export DBUS_SESSION_BUS_ADDRESS
}
