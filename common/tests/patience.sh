# Sourced by the tests' shell scripts. How long a wait for an outcome that a
# program reaches on its own time lasts before the outcome is called lost:
# every wait ends as soon as its outcome comes, so this only bounds how long
# a broken build takes to fail, and it is long enough for a machine whose
# cores are all busy (as kPatience of TestSupport.h).
patience=120

# eventually COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails
# when it has not succeeded within the patience.
eventually() {
  local end=$((SECONDS + patience))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
