#!/usr/bin/env bash
# Makes every sound the client and the demonstration server use, from nothing but
# SoX's synthesiser (package sox) and the Ogg Vorbis encoder (package vorbis-tools):
#
#   bash tools/make-sounds.sh [output folder]      (default: dist/sounds)
#
# Each sound is synthesised at 44.1 kHz, given short fades at both ends (so neither
# end clicks), brought to the same loudness (RMS level -16 dBFS, peaks at most -1 dBFS;
# interface ticks and the music loop, which plays under speech, lower) and encoded to Ogg Vorbis at quality 2, mono. The
# output is reproducible: the same SoX and oggenc give the same files, which are
# small enough (a few kilobytes each) to be kept in the repository.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$repo/dist/sounds}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Repeatable noise and no dither: the same tools always give the same files.
export SOX_OPTS="-R -D -q"

rate=44100

# finish NAME RMS_DB [FADE_IN FADE_OUT] : $work/NAME.wav has been synthesised;
# this fades its ends, brings its loudness (RMS level) to RMS_DB dBFS with its
# peak kept at or below -1 dBFS, and encodes it to $out/NAME.ogg.
finish() {
  local name=$1 target=$2 fade_in=${3:-0.005} fade_out=${4:-0.03}
  local length stats gain
  length=$(soxi -D "$work/$name.wav")
  sox "$work/$name.wav" -r "$rate" -c 1 -b 16 "$work/$name-f.wav" \
    fade q "$fade_in" "$length" "$fade_out"
  stats=$(sox "$work/$name-f.wav" -n stats 2>&1)
  gain=$(awk -v t="$target" '/^Pk lev dB/ {pk = $4} /^RMS lev dB/ {rms = $4}
    END {g = t - rms; if (pk + g > -1) g = -1 - pk; printf "%.2f", g}' <<<"$stats")
  sox "$work/$name-f.wav" "$work/$name-n.wav" gain "$gain"
  # --serial fixes the stream's serial number, which is random otherwise, so the
  # same input always gives the same bytes.
  oggenc -Q -q 2 --serial 1 --discard-comments -o "$out/$name.ogg" "$work/$name-n.wav"
}

# synth NAME ARGS... : SoX's synthesiser with ARGS, mono 16 bit.
synth() {
  local name=$1
  shift
  sox -q -n -r "$rate" -c 1 -b 16 "$work/$name.wav" synth "$@"
}

# Two-note rising chime: the program has started.
synth w1 0.18 sine 523.25 sine 659.25 fade q 0.005 0.18 0.12
synth w2 0.45 sine 783.99 sine 1046.5 fade q 0.005 0.45 0.35
sox -q "$work/w1.wav" "$work/w2.wav" "$work/welcome.wav" gain -6 reverb 30
finish welcome -16 0.005 0.08

# A soft pulse that loops while connecting: 0.6 s, silent at both ends so the loop
# has no seam.
synth connecting 0.6 sine 440 fade q 0.02 0.25 0.2 pad 0 0.35 tremolo 12 40
finish connecting -20 0.01 0.05

# Three quick rising notes: logged in.
synth c1 0.09 triangle 659.25 fade q 0.003 0.09 0.05
synth c2 0.09 triangle 880 fade q 0.003 0.09 0.05
synth c3 0.25 triangle 1318.5 fade q 0.003 0.25 0.2
sox -q "$work/c1.wav" "$work/c2.wav" "$work/c3.wav" "$work/connected.wav"
finish connected -16

# Two falling low notes: the connection failed.
synth e1 0.2 square 311.13 lowpass 1500 fade q 0.005 0.2 0.08
synth e2 0.4 square 233.08 lowpass 1200 fade q 0.005 0.4 0.3
sox -q "$work/e1.wav" "$work/e2.wav" "$work/welcomerror.wav"
finish welcomerror -16

# A short dull knock: the first or last entry of a menu.
synth menubounds 0.08 pinknoise lowpass 600 fade q 0.002 0.08 0.07 gain -5
finish menubounds -20 0.002 0.02

# Four-in-a-row: moving over a column (short tick, the server pans it), a piece
# dropped by the player and by the computer (a falling tone and a thud), a full
# column, a win, a loss and a draw.
synth p4column 0.05 sine 1200 fade q 0.002 0.05 0.04
finish p4column -22 0.002 0.01
synth d1 0.12 sine 900:300 fade q 0.003 0.12 0.02
synth d2 0.1 brownnoise lowpass 400 fade q 0.001 0.1 0.08
sox -q "$work/d1.wav" "$work/d2.wav" "$work/p4drop.wav"
finish p4drop -16
synth o1 0.12 sine 600:200 fade q 0.003 0.12 0.02
sox -q "$work/o1.wav" "$work/d2.wav" "$work/p4opponent.wav"
finish p4opponent -16
synth p4full 0.15 square 180 lowpass 800 fade q 0.005 0.15 0.08
finish p4full -20
for n in 523.25 659.25 783.99; do
  synth "v$n" 0.14 triangle "$n" fade q 0.003 0.14 0.06
done
synth v4 0.6 triangle 1046.5 sine 1318.5 fade q 0.003 0.6 0.45
sox -q "$work/v523.25.wav" "$work/v659.25.wav" "$work/v783.99.wav" "$work/v4.wav" \
  "$work/p4win.wav" gain -6 reverb 25
finish p4win -16 0.003 0.1
synth l1 0.25 sawtooth 392 lowpass 1200 fade q 0.005 0.25 0.1
synth l2 0.25 sawtooth 349.23 lowpass 1100 fade q 0.005 0.25 0.1
synth l3 0.6 sawtooth 261.63 lowpass 900 fade q 0.005 0.6 0.45
sox -q "$work/l1.wav" "$work/l2.wav" "$work/l3.wav" "$work/p4lose.wav"
finish p4lose -16
synth p4draw 0.5 sine 440 sine 554.37 fade q 0.01 0.5 0.3
finish p4draw -16

# Chat: a public message and a private one.
synth chat 0.07 sine 1568 fade q 0.002 0.07 0.05
finish chat -22
synth m1 0.07 sine 1174.7 fade q 0.002 0.07 0.05
synth m2 0.1 sine 1568 fade q 0.002 0.1 0.08
sox -q "$work/m1.wav" "$work/m2.wav" "$work/private.wav"
finish private -20

# A short music loop of 8 s (4 bars at 120 bpm): a soft pad on four chords with
# a plucked arpeggio. The loop ends as it starts, so repeating it does not click.
chords=("261.63 329.63 392" "220 261.63 329.63" "174.61 220 261.63" "196 246.94 293.66")
parts=()
i=0
for chord in "${chords[@]}"; do
  read -r a b c <<<"$chord"
  synth "pad$i" 2 sine "$a" sine "$b" sine "$c" fade q 0.3 2 0.3 gain -12
  notes=()
  for k in 0 1 2 3 4 5 6 7; do
    case $((k % 4)) in 0) f=$a ;; 1) f=$b ;; 2) f=$c ;; 3) f=$b ;; esac
    f2=$(awk "BEGIN{print $f*2}")
    synth "n$i$k" 0.25 pluck "$f2" fade q 0.002 0.25 0.2 gain -6
    notes+=("$work/n$i$k.wav")
  done
  sox -q "${notes[@]}" "$work/arp$i.wav"
  sox -q -m "$work/pad$i.wav" "$work/arp$i.wav" "$work/bar$i.wav"
  parts+=("$work/bar$i.wav")
  i=$((i + 1))
done
sox -q "${parts[@]}" "$work/music.wav"
finish music -24 0.01 0.05

ls -l "$out"/*.ogg | awk '{s += $5; print "  " $9 ": " $5 " bytes"} END {print "  total: " s " bytes"}'
