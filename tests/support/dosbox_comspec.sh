#!/bin/sh
# A command interpreter for sbspacer's COMSPEC: DOSBox's own shell.
#
#   dosbox_comspec.sh /C COMMAND LINE
#
# runs the command line in DOSBox with the current directory as drive C:,
# the way COMMAND.COM /C runs it on DOS, and ends DOSBox after it. DOSBox
# reads only the configuration file beside this script (no user
# configuration), draws and plays through SDL's dummy drivers, and is ended
# when it takes more than a minute. The exit status is DOSBox's: DOS keeps
# a command's own to itself. What DOSBox writes about itself (its banner,
# the configuration it loaded) is shown only when it fails; what the
# command prints goes to DOSBox's screen, which no one sees.
set -u
case "${1-}" in
  /C | /c) shift ;;
esac
configuration="$(dirname "$0")/dosbox_comspec.conf"
said=$(SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 60 \
  dosbox -conf "$configuration" -c "mount c ." -c "c:" -c "$*" -c "exit" 2>&1)
status=$?
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$said" >&2
fi
exit "$status"
