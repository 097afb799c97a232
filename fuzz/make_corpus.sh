#!/usr/bin/env bash
# Regenerates the seed corpora of the fuzz targets from the example appliances: each example is
# built with talvsas-sim, started (boot) and listed, and the real files it then holds are taken.
#
#   fuzz/make_corpus.sh [BIN_DIR] [CORPUS_DIR]     (defaults: build/bin, fuzz/corpus)
#
# Inputs kept by hand (names beginning with "regress-") are left in place; the others are replaced.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$src/build/bin}" && pwd)
out=${2:-$src/fuzz/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

targets="serialized_list file_parsers topology sysfs state"
for t in $targets; do
  mkdir -p "$out/$t"
  find "$out/$t" -maxdepth 1 -type f ! -name 'regress-*' -delete
done

# take TARGET NAME FILE: one seed, unless the same bytes are there already.
take() {
  local dir="$out/$1" name=$2 file=$3
  [ -f "$file" ] || return 0
  local sum
  sum=$(md5sum <"$file" | cut -c1-32)
  for f in "$dir"/*; do
    [ -f "$f" ] && [ "$(md5sum <"$f" | cut -c1-32)" = "$sum" ] && return 0
  done
  cp "$file" "$dir/$name"
}

for json in "$src"/examples/*.json; do
  ex=$(basename "$json" .json)
  root="$work/$ex"
  "$bin/talvsas-sim" build "$json" "$root" >/dev/null
  talvsas() { "$bin/talvsas" --root "$root" "$@" >/dev/null 2>&1 || true; }
  talvsas boot
  talvsas list
  talvsas snapshot now
  talvsas sn

  take topology "$ex.json" "$json"
  take serialized_list "$ex.encList" "$root/run/talvsas/.encList"
  take serialized_list "$ex.encSnapShot" "$root/run/talvsas/.encSnapShot"
  for f in etc.defaults/talvinfo.conf etc.defaults/extensionPorts run/talvsas/sas_enclosure_id_mapping \
           run/talvsas/enc_sn_cache var/lib/talvsas/enclosure_index_record; do
    take file_parsers "$ex.$(basename "$f")" "$root/$f"
  done
  # Attribute files: addresses, the hardware version, numbers and names of the tree.
  take sysfs "$ex.talv_hw_version" "$root/proc/sys/kernel/talv_hw_version"
  seen=""
  for f in "$root"/sys/class/scsi_host/*/{host_sas_address,board_name,version_fw,unique_id} \
           "$root"/sys/class/sas_device/{expander,end_device}-*/{sas_address,phy_identifier,bay_identifier,device_type,target_port_protocols} \
           "$root"/sys/class/sas_expander/*/{vendor_id,product_id,product_rev}; do
    [ -f "$f" ] || continue
    # One file of each attribute and class per example.
    rel=${f#"$root"/sys/class/}
    kind="${rel%%/*}.${rel##*/}"
    case " $seen " in *" $kind "*) continue ;; esac
    seen="$seen $kind"
    take sysfs "$ex.${rel//\//_}" "$f"
  done
  # Device state: the first enclosure-services device and SMP table, the faults file.
  sg=$(ls "$root"/dev/ | grep -E '^sg[0-9]+$' | sort -V | head -1 || true)
  [ -n "$sg" ] && take state "$ex.$sg" "$root/dev/$sg"
  bsg=$(ls "$root"/dev/bsg/ | grep '^expander-' | sort -V | head -1 || true)
  [ -n "$bsg" ] && take state "$ex.$bsg" "$root/dev/bsg/$bsg"
done
for t in $targets; do echo "$t: $(ls "$out/$t" | wc -l) inputs"; done
