#!/usr/bin/env python3
"""Runs the contrib/ recipes on a small folder of folders and compares what they write with one
plain glaro-cli run: every output file byte for byte, and the gallery page.

    recipe_test.py parallel|slurm|kubernetes --bin DIR

DIR holds glaro-cli (it is put first on PATH, as the recipes call glaro-cli by name). Each
recipe's shard and page command lines must also be the one form all recipes share.
"""

import argparse
import os
import pwd
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

CONTRIB = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Every recipe runs this line for one shard ($shard; GNU Parallel's {}) and, for the page, the
# other line over the list of reports in "$@".
SHARD_LINE = ('glaro-cli --existing skip $GLARO_OPTIONS --no-html --yes --shard "$shard/$GLARO_SHARDS"'
              ' --report "$GLARO_REPORTS/shard-$shard.jsonl" -o "$GLARO_OUTPUT" "$GLARO_INPUT"')
PAGE_LINE = 'glaro-cli $GLARO_OPTIONS --html "$GLARO_HTML" --gallery-from "$@" -o "$GLARO_OUTPUT"'

# A page whose every item shows its position (the counters), its output's path and size and its
# source's path, size and date, so a page in another order or with other pictures differs. The
# output's own date is left out: the recipe's outputs are written later than the single run's.
TEMPLATE = """<!DOCTYPE html>
<html><body><ul>
<li class="__SR_1_odd__even__"><a href="__IMAGE_NAME__">__IMAGE_NAMENOEXT__</a> __IMAGE_FILE__ __IMAGE_SIZE__ from __IMAGE_ORG_FILE__ __IMAGE_ORG_SIZE__ __IMAGE_ORG_LONG_DATE__</li>__SP_3_<hr>__
</ul></body></html>
"""
TEMPLATE_NUMBER = "1"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- pictures -------------------------------------------------------------------------------

def pixels(width, height, seed):
    return bytes((x * 37 + y * 11 + seed * 53 + c * 90) % 256
                 for y in range(height) for x in range(width) for c in range(3))


def write_bmp(path, width, height, seed):
    rgb = pixels(width, height, seed)
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(height)):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        row = b"".join(row[i:i + 3][::-1] for i in range(0, len(row), 3))  # BGR
        rows += row + b"\0" * (stride - width * 3)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + rows)


def write_png(path, width, height, seed):
    rgb = pixels(width, height, seed)
    raw = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write_jpeg(path, width, height, seed):
    ppm = b"P6 %d %d 255\n" % (width, height) + pixels(width, height, seed)
    with open(path, "wb") as f:
        subprocess.run(["cjpeg", "-quality", "90"], input=ppm, stdout=f, check=True)


def make_pictures(root):
    """A folder of folders: pictures of three formats at three depths, names with spaces, a
    file that is no picture and a hidden folder a tree run does not enter."""
    pictures = [
        ("a.jpg", write_jpeg), ("b.bmp", write_bmp), ("c.png", write_png),
        ("trip/d.jpg", write_jpeg), ("trip/day 2/e.png", write_png), ("trip/day 2/f.jpg", write_jpeg),
        ("old scans/g.bmp", write_bmp), ("old scans/h i.jpg", write_jpeg),
        (".cache/thumb.jpg", write_jpeg),
    ]
    for seed, (name, writer) in enumerate(pictures):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        writer(path, 10 + seed, 7 + seed % 3, seed)
    with open(os.path.join(root, "notes.txt"), "w") as f:
        f.write("no picture\n")
    return len(pictures) - 1


def tree(root):
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


def compare_trees(expected_root, actual_root, what):
    expected, actual = tree(expected_root), tree(actual_root)
    check(sorted(actual) == sorted(expected),
          f"{what}: files {sorted(actual)}, one run wrote {sorted(expected)}")
    differing = [name for name in expected if expected[name] != actual[name]]
    check(not differing, f"{what}: {differing} differ from one run's")
    return expected


# --- the runs -------------------------------------------------------------------------------

class Work:
    """A work folder with the pictures and one plain run's output, and the recipes' setting."""

    def __init__(self, bindir, base, options, paths=None, taken=False):
        self.base = base
        paths = paths or {}
        self.input = paths.get("GLARO_INPUT", os.path.join(base, "my pictures"))
        self.output = paths.get("GLARO_OUTPUT", os.path.join(base, "out put"))
        self.reports = paths.get("GLARO_REPORTS", os.path.join(base, "reports"))
        self.single = os.path.join(base, "one run")
        self.options = options
        self.pictures = make_pictures(self.input)
        # With --format jpeg the run fails x.png, whose output name is x.jpg's (the two fall in
        # different shards of three, so the shard of x.png knows the name from its plan alone).
        if taken:
            write_jpeg(os.path.join(self.input, "trip", "x.jpg"), 5, 5, 20)
            write_png(os.path.join(self.input, "trip", "x.png"), 6, 4, 21)
        home = os.path.join(base, "home")
        os.makedirs(home)
        with open(os.path.join(base, f"template{TEMPLATE_NUMBER}.html"), "w") as f:
            f.write(TEMPLATE)
        self.env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                        HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), LC_ALL="C.UTF-8")
        # The plain run writes at the recipe's output path, then moves aside: the page names
        # its outputs by their paths.
        result = run(["glaro-cli", "--existing", "skip", *options.split(), "--html", TEMPLATE_NUMBER,
                      "--yes", "-o", self.output, self.input], cwd=base, env=self.env)
        check(result.returncode == (1 if taken else 0),
              f"the plain run ended with {result.returncode}: {result.stderr}")
        os.rename(self.output, self.single)
        expected = tree(self.single)
        check(len(expected) == self.pictures + 1 + taken, f"the plain run wrote {sorted(expected)}")
        self.status = result.returncode

    def recipe_env(self, shards):
        return dict(self.env, GLARO_INPUT=self.input, GLARO_OUTPUT=self.output,
                    GLARO_REPORTS=self.reports, GLARO_SHARDS=str(shards),
                    GLARO_OPTIONS=self.options, GLARO_HTML=TEMPLATE_NUMBER)

    def compare(self, what):
        files = compare_trees(self.single, self.output, what)
        check("index.htm" in files, f"{what}: no page")

    def compare_without_page(self, what):
        """The outputs of a run whose page was not to be made."""
        os.remove(os.path.join(self.single, "index.htm"))
        compare_trees(self.single, self.output, what)


def work_folder(recipe):
    """A new temporary folder, named on stdout: a failed test leaves it for a look."""
    base = tempfile.mkdtemp(prefix=f"glaro-{recipe}-")
    print(f"work folder {base}")
    return base


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def command_line(text):
    """The one line of a recipe's text that runs glaro-cli, from glaro-cli on."""
    lines = [line.strip().removesuffix("\\").strip() for line in text.splitlines()]
    found = [line[line.index("glaro-cli"):] for line in lines
             if re.match(r"(exec )?glaro-cli ", line)]
    check(len(found) == 1, f"want one glaro-cli line, found {found}")
    return found[0]


def check_lines(recipe, shard_text, page_text, index_word):
    shard = command_line(shard_text).replace(index_word, "$shard")
    check(shard == SHARD_LINE, f"{recipe}: the shard line\n  {shard}\nis not the shared one\n  {SHARD_LINE}")
    page = command_line(page_text)
    check(page == PAGE_LINE, f"{recipe}: the page line\n  {page}\nis not the shared one\n  {PAGE_LINE}")


# --- GNU Parallel ---------------------------------------------------------------------------

FAKE_SSH = """#!/bin/sh
# ssh to a host that is this machine: the options and the host are dropped, the command is run
# by a shell as sshd would run it, with SHELL set to the user's login shell as sshd sets it
# (Parallel's remote wrapper starts the job with $SHELL).
while [ $# -gt 0 ]; do
    case $1 in
    -[lpoSiFEcbemOQwWLRDJ]) shift 2 ;;
    --) shift; break ;;
    -*) shift ;;
    *) host=$1; shift; break ;;
    esac
done
[ "${1:-}" = "--" ] && shift
printf '%s\n' "$host" >>"$0.log"
SHELL=$(getent passwd "$(id -u)" | cut -d: -f7)
[ -x "${SHELL:-}" ] || SHELL=/bin/sh
export SHELL
exec "$SHELL" -c "$*"
"""


def test_parallel(bindir):
    script = os.path.join(CONTRIB, "parallel", "glaro-parallel.sh")
    with open(script) as f:
        text = f.read()
    # The shard line is the page line's file too; only {} stands for the shard.
    shard_text = "\n".join(line for line in text.splitlines() if "--shard" in line)
    page_text = "\n".join(line for line in text.splitlines() if "--gallery-from" in line)
    check_lines("glaro-parallel.sh", shard_text, page_text, "{}")

    cases = [
        # name, shards, options, extra environment, two pictures for one output name
        ("three shards of a tree", 3, "--recursive --percent 50", {}, False),
        ("more shards than pictures", 11, "--recursive --format jpeg --quality 80", {}, False),
        ("over ssh", 3, "--recursive --suffix _s", {"GLARO_SSHLOGIN": "1/nodeA,1/nodeB"}, False),
        # A shard that ends with a failed picture: the others' work stands, the page waits.
        ("an output name taken", 3, "--recursive --format jpeg", {}, True),
    ]
    def run_case(name, base, shards, options, extra, taken):
        work = Work(bindir, base, options, taken=taken)
        env = dict(work.recipe_env(shards), **extra)
        if extra.get("GLARO_SSHLOGIN"):
            ssh = os.path.join(base, "ssh")
            with open(ssh, "w") as f:
                f.write(FAKE_SSH)
            os.chmod(ssh, 0o755)
            env["PARALLEL_SSH"] = ssh
        result = run([script], cwd=base, env=env, timeout=300)
        if taken:
            check(result.returncode != 0 and "x.png: output name taken by" in result.stderr,
                  f"the recipe ended with {result.returncode}: {result.stderr}")
            work.compare_without_page(name)
            return
        check(result.returncode == 0,
              f"the recipe ended with {result.returncode}: {result.stdout}{result.stderr}")
        reports = sorted(os.listdir(work.reports))
        check(reports == sorted(f"shard-{i}.jsonl" for i in range(shards)), f"reports {reports}")
        if extra.get("GLARO_SSHLOGIN"):
            with open(ssh + ".log") as f:
                hosts = f.read().split()
            check(len(hosts) == shards and set(hosts) <= {"nodeA", "nodeB"},
                  f"the shards went to {hosts} through ssh")
        work.compare(name)

    # Over ssh, the remote side runs the job with the user's login shell, as sshd does: a user
    # without one (a build machine's nologin user) cannot take jobs over ssh.
    login_shell = pwd.getpwuid(os.getuid()).pw_shell
    if not os.access(login_shell, os.X_OK) or os.path.basename(login_shell) in ("nologin", "false"):
        print(f"SKIPPED over ssh: the user has no login shell ({login_shell})")
        cases = [case for case in cases if not case[3].get("GLARO_SSHLOGIN")]

    failures = []
    for name, shards, options, extra, taken in cases:
        base = work_folder("parallel")
        try:
            run_case(name, base, shards, options, extra, taken)
        except (Failure, subprocess.SubprocessError, OSError) as error:
            failures.append(f"{name}: {error}")
        else:
            shutil.rmtree(base, ignore_errors=True)
    for failure in failures:
        print(f"FAILED {failure}", file=sys.stderr)
    return not failures


# --- Kubernetes -----------------------------------------------------------------------------

def container(document, job_name):
    check(document.get("apiVersion") == "batch/v1" and document.get("kind") == "Job",
          f"{job_name} is no batch/v1 Job")
    job = document["spec"]
    pod = job["template"]["spec"]
    check(pod.get("restartPolicy") in ("Never", "OnFailure"), f"{job_name}: restartPolicy")
    (box,) = pod["containers"]
    env = {item["name"]: item["value"] for item in box.get("env", [])}
    command = box["command"]
    check(command[:2] == ["sh", "-c"] and len(command) == 3, f"{job_name}: command {command}")
    # Every mount is a volume of the pod, the shared one a claim.
    volumes = {v["name"]: v for v in pod["volumes"]}
    for mount in box["volumeMounts"]:
        check(mount["name"] in volumes and "persistentVolumeClaim" in volumes[mount["name"]],
              f"{job_name}: mount {mount['name']} is no claim of the pod")
    mounts = [m["mountPath"] for m in box["volumeMounts"]]
    for name in ("GLARO_OUTPUT", "GLARO_REPORTS", "GLARO_INPUT"):
        if name in env:
            check(any(env[name].startswith(m.rstrip("/") + "/") for m in mounts),
                  f"{job_name}: {name} {env[name]} is not on the shared volume")
    return job, env, command[2], mounts[0]


def test_kubernetes(bindir):
    import yaml  # python3-yaml

    def load(name):
        with open(os.path.join(CONTRIB, "kubernetes", name)) as f:
            documents = list(yaml.safe_load_all(f))
        check(len(documents) == 1, f"{name} holds {len(documents)} documents")
        return documents[0]

    shards_doc = load("glaro-shards-job.yaml")
    page_doc = load("glaro-page-job.yaml")
    shards_spec, shards_env, shard_script, mount = container(shards_doc, "glaro-shards")
    page_spec, page_env, page_script, _ = container(page_doc, "glaro-page")
    # Both pods: resources requested and limited, no root, a read-only root file system.
    for name, document in (("glaro-shards", shards_doc), ("glaro-page", page_doc)):
        pod = document["spec"]["template"]["spec"]
        (box,) = pod["containers"]
        resources = box.get("resources", {})
        for kind in ("requests", "limits"):
            check({"cpu", "memory"} <= set(resources.get(kind, {})), f"{name}: no {kind}")
        check(pod.get("securityContext", {}).get("runAsNonRoot") is True
              and pod["securityContext"].get("runAsUser", 0) != 0, f"{name}: runs as root")
        check(box.get("securityContext", {}).get("readOnlyRootFilesystem") is True,
              f"{name}: the root file system is writable")
    # Each index is tried again on its own; a shard that ran to its end (status 1) is not.
    check(shards_spec.get("backoffLimitPerIndex", 0) >= 1, "glaro-shards: no per-index retries")
    rules = shards_spec.get("podFailurePolicy", {}).get("rules", [])
    check(any(r.get("action") == "FailIndex" and 1 in r.get("onExitCodes", {}).get("values", [])
              for r in rules), "glaro-shards: no pod failure policy for exit status 1")
    claim = load("glaro-pvc.yaml")
    check(claim.get("kind") == "PersistentVolumeClaim"
          and claim["metadata"]["name"] == "glaro-pictures"
          and "ReadWriteMany" in claim["spec"]["accessModes"], "glaro-pvc.yaml: no shared claim")
    check(shards_spec.get("completionMode") == "Indexed", "glaro-shards is no Indexed Job")
    shards = int(shards_env["GLARO_SHARDS"])
    check(shards_spec["completions"] == shards and shards_spec["parallelism"] == shards,
          f"completions {shards_spec['completions']}, parallelism {shards_spec['parallelism']},"
          f" GLARO_SHARDS {shards}")
    check(shard_script.count("$JOB_COMPLETION_INDEX") == 1, "the shard is not JOB_COMPLETION_INDEX")
    for name in ("GLARO_OUTPUT", "GLARO_REPORTS", "GLARO_SHARDS", "GLARO_OPTIONS"):
        check(page_env.get(name) == shards_env.get(name),
              f"the page job's {name} {page_env.get(name)!r} is not the shards' {shards_env.get(name)!r}")
    check_lines("the Kubernetes Jobs", shard_script, page_script, "$shard")

    # The pods' scripts run here as the Jobs would run them, with the shared volume a folder.
    base = work_folder("kubernetes")
    volume = os.path.join(base, "volume")

    def on_volume(env):
        return {name: (os.path.join(volume, value[len(mount) + 1:])
                       if value.startswith(mount + "/") else value) for name, value in env.items()}

    check(not shards_env["GLARO_OPTIONS"], "the manifest's GLARO_OPTIONS is not empty")
    work = Work(bindir, base, "--recursive --fit 6x6", on_volume(shards_env))
    env = dict(work.env, **on_volume(shards_env))
    env["GLARO_OPTIONS"] = work.options
    # Index 0 runs twice, as after a pod that was tried again: its second report keeps the
    # pictures the first one wrote, and the page must still hold them.
    for index in [0, *range(shards)]:
        result = run(["sh", "-c", shard_script], cwd=base, timeout=120,
                     env=dict(env, JOB_COMPLETION_INDEX=str(index)))
        check(result.returncode == 0, f"shard {index} ended with {result.returncode}: {result.stderr}")
    check(page_env.get("GLARO_HTML") == TEMPLATE_NUMBER, "the page job's template")
    page = dict(work.env, **on_volume(page_env))
    page["GLARO_OPTIONS"] = work.options
    result = run(["sh", "-c", page_script], cwd=base, env=page, timeout=120)
    check(result.returncode == 0, f"the page job ended with {result.returncode}: {result.stderr}")
    work.compare("the Kubernetes Jobs")
    shutil.rmtree(base, ignore_errors=True)
    return True


# --- Slurm ----------------------------------------------------------------------------------

SLURM_PROGRAMS = ["munged", "slurmctld", "slurmd", "sbatch", "scontrol", "scancel", "sinfo"]


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


class Daemons:
    """munged, slurmctld and slurmd of a one-node cluster on the loopback, all under one temporary
    folder; stop() ends every job of the cluster and the three processes this started."""

    def __init__(self, base):
        self.base = base
        self.processes = []
        self.env = None

    def path(self, name):
        return os.path.join(self.base, name)

    def start(self, name, args, env=None):
        log = open(self.path(f"{name}.stdout"), "w")
        self.processes.append((name, subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT,
                                                      stdin=subprocess.DEVNULL, env=env)))
        log.close()

    def wait_for(self, what, condition, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for name, process in self.processes:
                check(process.poll() is None, f"{name} ended with {process.returncode}" + self.logs())
            if condition():
                return
            time.sleep(0.2)
        raise Failure(f"{what} within {seconds} s" + self.logs())

    def logs(self):
        text = ""
        for name in sorted(os.listdir(self.base)):
            if name.endswith((".log", ".stdout", ".out")):
                with open(self.path(name), errors="replace") as f:
                    text += f"\n--- {name}\n" + "".join(f.readlines()[-30:])
        return text

    def run_all(self):
        for folder in ("munge", "state", "spool"):
            os.makedirs(self.path(folder), mode=0o700)
        key = self.path("munge/munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        socket_path = self.path("munge/munge.socket")
        self.start("munged", ["munged", "--foreground", "--force", f"--socket={socket_path}",
                              f"--key-file={key}", f"--pid-file={self.path('munge/munged.pid')}",
                              f"--log-file={self.path('munged.log')}",
                              f"--seed-file={self.path('munge/munged.seed')}"])
        self.wait_for("munged's socket", lambda: os.path.exists(socket_path), 30)

        node = run(["slurmd", "-C"]).stdout.splitlines()[0].split()
        check(node and node[0].startswith("NodeName="), f"slurmd -C says {node}")
        node = [f for f in node if f.split("=")[0] in ("CPUs", "Boards", "SocketsPerBoard",
                                                        "CoresPerSocket", "ThreadsPerCore", "RealMemory")]
        ctld_port, d_port = free_ports(2)
        conf = self.path("slurm.conf")
        with open(conf, "w") as f:
            f.write(f"""ClusterName=glaro-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={d_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={socket_path}
StateSaveLocation={self.path('state')}
SlurmdSpoolDir={self.path('spool')}
SlurmctldPidFile={self.path('slurmctld.pid')}
SlurmdPidFile={self.path('slurmd.pid')}
SlurmctldLogFile={self.path('slurmctld.log')}
SlurmdLogFile={self.path('slurmd.log')}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SchedulerParameters=sched_min_interval=0
NodeName=localhost NodeAddr=127.0.0.1 {' '.join(node)} State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
""")
        self.env = dict(os.environ, SLURM_CONF=conf)
        self.start("slurmctld", ["slurmctld", "-D", "-i", "-f", conf], self.env)
        self.wait_for("slurmctld answering",
                      lambda: run(["scontrol", "ping"], env=self.env).stdout.count("UP") > 0, 60)
        self.start("slurmd", ["slurmd", "-D", "-N", "localhost", "-f", conf], self.env)
        self.wait_for("the node idle", lambda: run(["sinfo", "-h", "-N", "-o", "%T"], env=self.env)
                      .stdout.strip().rstrip("*") == "idle", 60)

    def stop(self):
        if self.env is not None:
            run(["scancel", "--full", "--user=root"], env=self.env)
            time.sleep(1)
        for _, process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def job_states(env, job):
    """The state of each task of a job ("" when Slurm no longer knows it)."""
    result = run(["scontrol", "-o", "show", "job", job], env=env)
    return re.findall(r"\bJobState=(\S+)", result.stdout)


def test_slurm(bindir):
    missing = [p for p in SLURM_PROGRAMS if shutil.which(p) is None]
    check(not missing, f"{missing} not installed (tools/setup-deps.sh installs slurm-wlm and munge)")
    if os.geteuid() != 0:
        print("SKIPPED slurm: the one-node cluster needs root to start slurmd")
        return SKIPPED
    try:  # its daemons talk over the loopback network
        with socket.create_server(("127.0.0.1", 0)) as server, \
                socket.create_connection(server.getsockname(), timeout=5):
            pass
    except OSError as error:
        print(f"SKIPPED slurm: no loopback network here for the cluster's daemons ({error})")
        return SKIPPED
    with open(os.path.join(CONTRIB, "slurm", "glaro-shard.sbatch")) as f:
        shard_text = f.read()
    with open(os.path.join(CONTRIB, "slurm", "glaro-page.sbatch")) as f:
        page_text = f.read()
    check_lines("the Slurm scripts", shard_text, page_text, "$shard")
    check("shard=$SLURM_ARRAY_TASK_ID" in shard_text.splitlines(), "the shard is not the array's task")

    base = work_folder("slurm")
    daemons = Daemons(os.path.join(base, "cluster"))
    os.makedirs(daemons.base)
    shards = 3
    try:
        work = Work(bindir, base, "--recursive --percent 75 --format bmp")
        daemons.run_all()
        env = dict(work.recipe_env(shards), SLURM_CONF=daemons.env["SLURM_CONF"])
        result = run([os.path.join(CONTRIB, "slurm", "submit.sh")], cwd=base, env=env, timeout=60)
        check(result.returncode == 0, f"submit.sh ended with {result.returncode}: {result.stderr}")
        jobs = result.stdout.split()
        check(len(jobs) == 2, f"submit.sh printed {result.stdout!r}")
        array, page = jobs

        def finished():
            states = job_states(daemons.env, array)
            check(not any(s in ("FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY")
                          for s in states), f"array tasks {states}" + logs())
            page_states = job_states(daemons.env, page)
            check(page_states in ([], ["PENDING"], ["RUNNING"], ["COMPLETING"], ["COMPLETED"]),
                  f"page job {page_states}" + logs())
            return page_states == ["COMPLETED"] and states == ["COMPLETED"] * shards

        def logs():
            text = ""
            for name in sorted(os.listdir(base)):
                if name.endswith(".out"):
                    with open(os.path.join(base, name), errors="replace") as f:
                        text += f"\n--- {name}\n" + f.read()
            return text + daemons.logs()

        daemons.wait_for("the array and the page job", finished, 240)
        work.compare("the Slurm array")
    finally:
        daemons.stop()
    shutil.rmtree(base, ignore_errors=True)
    return True


# --- the container image -------------------------------------------------------------------

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test


def test_image(bindir):
    """Builds the Kubernetes recipe's image from Debian packages and runs one shard in it, as the
    Job would: user 1000, a read-only root file system, the shared volume at /data."""
    missing = [p for p in ("podman", "mmdebstrap") if shutil.which(p) is None]
    if missing:
        print(f"SKIPPED image: {missing} not installed here, so the image cannot be built")
        return SKIPPED
    # A container that cannot start here ends the test before the image is built (which takes a
    # minute and a download of Debian packages).
    probe = run(["podman", "run", "--rm", "--read-only", "--rootfs", "/", "/bin/true"], timeout=120)
    if probe.returncode != 0:
        print(f"SKIPPED image: podman cannot start a container here: {probe.stderr.strip()[-300:]}")
        return SKIPPED
    base = work_folder("image")
    build = bindir  # the build folder is the one above glaro-cli that holds CMakeCache.txt
    while not os.path.exists(os.path.join(build, "CMakeCache.txt")) and build != "/":
        build = os.path.dirname(build)
    image = "localhost/glaro-recipe-test:latest"
    script = os.path.join(CONTRIB, "kubernetes", "image", "build-image.sh")
    result = run([script, build], env=dict(os.environ, GLARO_IMAGE=image), timeout=1800)
    if result.returncode != 0 and ("mount" in result.stderr or "namespace" in result.stderr):
        print(f"SKIPPED image: podman or mmdebstrap cannot run here: {result.stderr[-400:]}")
        return SKIPPED
    check(result.returncode == 0, f"build-image.sh ended with {result.returncode}: {result.stderr}")
    try:
        work = Work(bindir, base, "--recursive --fit 6x6", {
            "GLARO_INPUT": os.path.join(base, "volume", "pictures"),
            "GLARO_OUTPUT": os.path.join(base, "volume", "output"),
            "GLARO_REPORTS": os.path.join(base, "volume", "reports")})
        os.makedirs(os.path.join(base, "volume", "reports"), exist_ok=True)
        for root, folders, _ in os.walk(os.path.join(base, "volume")):
            os.chmod(root, 0o777)
        result = run(["podman", "run", "--rm", "--user", "1000:1000", "--read-only",
                      "-v", f"{os.path.join(base, 'volume')}:/data", image, "glaro-cli",
                      "--recursive", "--fit", "6x6", "--no-html", "--yes", "--shard", "0/1",
                      "--report", "/data/reports/shard-0.jsonl", "-o", "/data/output",
                      "/data/pictures"], timeout=300)
        if result.returncode != 0 and "OCI permission denied" in result.stderr:
            print(f"SKIPPED image: the image was built, but podman cannot start a container "
                  f"here: {result.stderr.strip()[-300:]}")
            return SKIPPED
        check(result.returncode == 0,
              f"the shard in the image ended with {result.returncode}: {result.stderr}")
        work.compare_without_page("the shard in the image")
    finally:
        run(["podman", "rmi", "-f", image], timeout=120)
    shutil.rmtree(base, ignore_errors=True)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("recipe", choices=["parallel", "slurm", "kubernetes", "image"])
    parser.add_argument("--bin", required=True, help="the folder that holds glaro-cli")
    args = parser.parse_args()
    # ctest's timeout and Ctrl-C end the run through the cleanup of what it started.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda n, _: sys.exit(128 + n))
    test = {"parallel": test_parallel, "slurm": test_slurm, "kubernetes": test_kubernetes,
            "image": test_image}[args.recipe]
    try:
        passed = test(os.path.abspath(args.bin))
        if passed == SKIPPED:
            return SKIPPED
    except (Failure, subprocess.SubprocessError, OSError) as error:
        print(f"FAILED {args.recipe}: {error}", file=sys.stderr)
        passed = False
    print(f"{args.recipe} recipe: {'passed' if passed else 'FAILED'}")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
