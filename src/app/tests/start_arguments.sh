#!/usr/bin/env bash
# The real program started with an argument, as a file manager's "Open With", a file dropped
# on it or a terminal starts it, under its own Xvfb and openbox (and Wine, when WINE is given):
# a folder, a Pellamor.gvl in a folder (named with a space and non-ASCII letters) and,
# natively, its file:// URI as a desktop entry passes it, are worked in as if the program had
# been started there; another *.gvl beside it, a URI of another computer, a path that names
# nothing and two arguments get a critical box naming them (its text read natively), status 1
# and nothing written; --help prints the usage and --version the name and version, each
# ending with status 0 without a window
# (natively with no display at all).
# Usage: start_arguments.sh PROGRAM SOURCE.gvl [WINE]
set -euo pipefail

program=$1
source_file=$2
wine=${3:-}
source "$(dirname "$0")/../../../scripts/lib/x_session.sh"
prefix=(${wine:+"$wine"})
# A path as the program's platform names it: Explorer passes Windows paths.
native_path() { if [ -n "$wine" ]; then "$wine" winepath -w "$1" 2>/dev/null; else echo "$1"; fi; }

mkdir "$work/elsewhere"
data="$work/data földer"
for argument in folder file; do
    rm -rf "$data"
    mkdir "$data"
    cp "$source_file" "$data/pellamor.gvl"
    path=$data
    [ $argument = file ] && path=$data/pellamor.gvl
    program_args=("$(native_path "$path")")
    start_in "$work/elsewhere" "${prefix[@]}"
    converts_completely "$argument" "$source_file" "$data/pellamor.ntr"
    [ -z "$(ls "$work/elsewhere")" ] || fail "$argument: something was written where it started"
done

# A desktop entry's %u: the file's URI, its bytes escaped.
if [ -z "$wine" ]; then
    rm -rf "$data"
    mkdir "$data"
    cp "$source_file" "$data/pellamor.gvl"
    program_args=("file://$(python3 -c 'import sys, urllib.parse
print(urllib.parse.quote(sys.argv[1]))' "$data/pellamor.gvl")")
    start_in "$work/elsewhere"
    converts_completely uri "$source_file" "$data/pellamor.ntr"
    [ -z "$(ls "$work/elsewhere")" ] || fail "uri: something was written where it started"
fi

refused() {  # TEXT: the box that the arguments in program_args get
    start_only "$work/elsewhere" "${prefix[@]}"
    box=$(window_named Pellamor_convert) || fail "no box for ${program_args[*]}"
    # Wine's message boxes do not copy their text; the shared code's texts have unit tests.
    [ -n "$wine" ] || text=$(box_text "$box")
    press_return_in "$box"
    ended_with 1
    [ -n "$wine" ] || [ "$text" = "Pellamor_convert"$'\n'"$1" ] ||
        fail "the box for ${program_args[*]} says: $text"
    [ -z "$(ls "$work/elsewhere")" ] || fail "${program_args[*]}: something was written"
    [ "$(ls "$data")" = "$data_entries" ] || fail "${program_args[*]}: the data folder changed"
}
# "Open With" on a backup beside the database converts neither.
rm -rf "$data"
mkdir "$data"
cp "$source_file" "$data/pellamor.gvl"
cp "$source_file" "$data/backup.gvl"
data_entries=$(ls "$data")
program_args=("$(native_path "$data/backup.gvl")")
refused "Cannot convert \"${program_args[0]}\": only a file named Pellamor.gvl is converted. Nothing was changed."
if [ -z "$wine" ]; then
    program_args=("sftp://host/home/user/pellamor.gvl")
    refused "Cannot start with \"${program_args[0]}\": only a file or folder on this computer can be converted. Copy the Pellamor.gvl file to a folder here, then open it there."
fi
missing=$(native_path "$work/missing")
program_args=("$missing")
refused "Cannot start in \"$missing\": No such file or directory"
program_args=("$(native_path "$data")" "$(native_path "$work/elsewhere")")
refused "Cannot start with \"${program_args[0]}\" \"${program_args[1]}\": give one folder or file, or none."

usage="Usage: Pellamor_GVL2NTR [--] [FOLDER | FILE | URI]
Converts pellamor.gvl into pellamor.ntr in FOLDER, in the folder that holds FILE (a Pellamor.gvl, named in any case, or its file:// URI), or in the current folder.
  --help     print this and end
  --version  print the program's name and version and end"
# Printed on stdout with status 0 and no window: natively with no display at all.
printed() {
    if [ -n "$wine" ]; then
        "$wine" "$program" "$1" </dev/null 2>/dev/null
    else
        env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$1"
    fi
}
help=$(printed --help) || fail "--help: status $?"
[ "$help" = "$usage" ] || fail "--help printed: $help"
version=$(printed --version) || fail "--version: status $?"
[ "$version" = "Pellamor_GVL2NTR 1.00" ] || fail "--version printed: $version"
uris=" file:// URI, sftp:// URI,"
[ -z "$wine" ] || uris=
echo "start arguments${wine:+ under Wine}: folder, file,$uris backup.gvl, missing path, two arguments, --help, --version: ok"
