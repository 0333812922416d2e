#!/bin/bash
# A throw-away machine for the drop-folder tests: this host's systemd booted as PID 1 of new PID, mount, network,
# UTS, IPC and cgroup namespaces, on an overlay whose lower layer is the host's / (never written) and whose upper
# layer is a tmpfs, so that units are driven for real without touching the host. Needs root.
#   box.sh boot DIR        start a box kept in DIR (returns once its systemd runs; the console goes to DIR/console.log)
#   box.sh run DIR CMD...  run CMD inside the box (all its namespaces, its root, working folder /)
#   box.sh halt DIR        power it off, wait for its processes, remove its cgroup (kills what is left)
#   box.sh inner DIR       (internal) PID 1 of the new namespaces: builds the root and execs systemd
set -eu
readonly kBootWaitTenths=300   # PID 1 must be systemd within 30 s
readonly kHaltWaitHalves=40    # poweroff may take 20 s before the box is killed

step=${1:?usage: box.sh boot|run|halt DIR [CMD...]}
box=${2:?usage: box.sh boot|run|halt DIR [CMD...]}
shift 2
self=$(readlink -f "$0")

# A child of the host's cgroup2 hierarchy (the unified one on a hybrid host), where the box's systemd has its tree.
cgroupOf() {
  local root=/sys/fs/cgroup
  [ -f "$root/unified/cgroup.procs" ] && root=$root/unified
  printf '%s/%s\n' "$root" "qx-box-$(basename "$1")"
}

# The box's PID 1 once it is systemd; nothing when it is not (yet).
pid1() {
  local u children pid
  u=$(cat "$box/unshare.pid" 2>/dev/null) || return 0
  children=$(cat "/proc/$u/task/$u/children" 2>/dev/null) || return 0
  pid=${children%% *}
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = systemd ] && printf '%s\n' "$pid"
  return 0
}

case $step in
boot)
  cg=$(cgroupOf "$box")
  mkdir -p "$box/layers" "$box/root"
  [ -d "$cg" ] || mkdir "$cg"
  rm -f "$box/unshare.pid" "$box/console.log"
  (
    echo $BASHPID >"$cg/cgroup.procs"
    exec setsid script -q -f -e \
      -c "echo \$\$ >'$box/unshare.pid'; exec unshare --pid --fork --mount --propagation private --net --uts --ipc --cgroup '$self' inner '$box'" \
      "$box/console.log" </dev/null >/dev/null 2>&1
  ) &
  for _ in $(seq "$kBootWaitTenths"); do
    [ -n "$(pid1)" ] && exit 0
    sleep 0.1
  done
  echo "box.sh: no systemd came up in $box" >&2
  exit 1
  ;;
run)
  pid=$(pid1)
  [ -n "$pid" ] || { echo "box.sh: no box running in $box" >&2; exit 125; }
  exec nsenter -t "$pid" -m -u -i -n -p -C -r -w env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    SYSTEMD_PAGER= SYSTEMD_COLORS=0 TERM=dumb LANG=C.UTF-8 "$@"
  ;;
halt)
  cg=$(cgroupOf "$box")
  u=$(cat "$box/unshare.pid" 2>/dev/null || true)
  if [ -n "$u" ] && [ -d "/proc/$u" ]; then
    if [ -n "$(pid1)" ]; then "$self" run "$box" systemctl poweroff --no-block >/dev/null 2>&1 || true; fi
    for _ in $(seq "$kHaltWaitHalves"); do [ -d "/proc/$u" ] || break; sleep 0.5; done
  fi
  # Whatever is left in the box's cgroup is killed: nothing of a box outlives its halt.
  if [ -d "$cg" ]; then
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      procs=$(find "$cg" -name cgroup.procs -exec cat {} + 2>/dev/null)
      [ -z "$procs" ] && break
      # shellcheck disable=SC2086 # one process id a word
      kill -KILL $procs 2>/dev/null || true
      sleep 0.2
    done
    find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null || true
  fi
  [ ! -d "$cg" ]
  ;;
inner)
  root=$box/root
  layers=$box/layers
  console=$(tty)
  mount -t tmpfs -o mode=755 qx-box-layers "$layers"
  mkdir "$layers/upper" "$layers/work"
  mount -t overlay qx-box-root -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$root"
  # The API file systems as a container manager gives them: /proc/sys and /sys read-only, so that the box's PID 1
  # cannot change the host kernel's global settings.
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  for p in sys sysrq-trigger; do
    [ -e "$root/proc/$p" ] || continue
    mount --bind "$root/proc/$p" "$root/proc/$p"
    mount -o remount,bind,ro "$root/proc/$p"
  done
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$root/sys/fs/cgroup"
  mount -t tmpfs -o mode=755,nosuid,size=16m qx-box-dev "$root/dev"
  for n in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$n"
    mknod -m 666 "$root/dev/$name" c "$major" "$minor"
  done
  mkdir "$root/dev/pts" "$root/dev/shm" "$root/dev/mqueue"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  touch "$root/dev/console"
  mount --bind "$console" "$root/dev/console"
  ln -s /proc/self/fd "$root/dev/fd"
  for i in 0:stdin 1:stdout 2:stderr; do ln -s "/proc/self/fd/${i%%:*}" "$root/dev/${i#*:}"; done
  mount -t tmpfs -o mode=755,nosuid,nodev qx-box-run "$root/run"
  ip link set lo up
  # Only what the tests need starts: units that reach the host kernel's global state (modules, clock, entropy,
  # sysctl, binfmt, partitions, devices) and the host's own daemons are masked in the overlay.
  for u in systemd-modules-load.service kmod-static-nodes.service systemd-timesyncd.service \
           systemd-random-seed.service systemd-sysctl.service systemd-binfmt.service \
           proc-sys-fs-binfmt_misc.automount proc-sys-fs-binfmt_misc.mount systemd-repart.service \
           systemd-pcrphase.service systemd-pcrphase-sysinit.service systemd-pstore.service systemd-udevd.service \
           systemd-udevd-control.socket systemd-udevd-kernel.socket systemd-hwdb-update.service \
           systemd-udev-trigger.service systemd-udev-settle.service sys-kernel-config.mount sys-kernel-debug.mount \
           sys-kernel-tracing.mount sys-fs-fuse-connections.mount dev-hugepages.mount systemd-firstboot.service \
           systemd-machine-id-commit.service cups.service cups.socket cups.path postgresql.service \
           e2scrub_reap.service e2scrub_all.timer fstrim.timer apt-daily.timer apt-daily-upgrade.timer \
           dpkg-db-backup.timer man-db.timer systemd-tmpfiles-clean.timer getty@tty1.service console-getty.service \
           systemd-journald-audit.socket remote-fs.target; do
    ln -sf /dev/null "$root/etc/systemd/system/$u"
  done
  # The boot would empty /tmp (tmp.conf's "D /tmp"), and with it a build made under the host's /tmp.
  mkdir -p "$root/etc/tmpfiles.d"
  ln -sf /dev/null "$root/etc/tmpfiles.d/tmp.conf"
  echo qx-box >"$root/etc/hostname"
  cd "$root"
  mkdir -p oldroot
  pivot_root . oldroot
  cd /
  umount -l /oldroot
  rmdir /oldroot
  # Capabilities that reach past the namespaces (modules, the clock, raw I/O, the kernel log, MAC policy) are
  # dropped from the bounding set.
  exec setpriv --bounding-set -sys_module,-sys_time,-sys_rawio,-syslog,-mac_admin,-mac_override,-wake_alarm,-block_suspend,-sys_pacct \
    env -i container=qx-box TERM=linux /lib/systemd/systemd --unit=basic.target --show-status=no --log-target=journal \
    --log-level=info </dev/console >/dev/console 2>&1
  ;;
*)
  echo "usage: box.sh boot|run|halt DIR [CMD...]" >&2
  exit 64
  ;;
esac
