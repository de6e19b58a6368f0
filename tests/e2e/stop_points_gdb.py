"""Loaded into gdb by stop_stages_e2e.py, with velt-server as the program: holds the server's main
thread at one stage of its start (VELT_STOP_STAGE, a key of STAGES), sends that thread SIGTERM
there and lets the server run to its end. Writes "<pid> <stage held at> <exit status>" into
VELT_STOP_REPORT: the process id as soon as it is known (so that a server that never ends can be
ended by it), the rest at the end ("-" for what did not happen).

A stage that the server passes before its first main-loop pass is held on its first passage. The
stage "signal set-up" is where the thread sanitizer's runtime sets up the main thread's signal
bookkeeping (__sanitizer::MmapOrDie called from SigCtx), if that happens after the handlers are
installed; a stop signal that arrives while it does is lost in that runtime. A stage that is never
reached is replaced by the third main-loop pass ("fallback").
"""

import os

import gdb

STAGE = os.environ["VELT_STOP_STAGE"]
REPORT = os.environ["VELT_STOP_REPORT"]
FALLBACK_PASS = 3

# stage: the function whose call holds the main thread there ("" for the two built below)
STAGES = {
    "handlers installed": "",
    "configuration": "velt::Console::ExecFile",
    "log file": "velt::OpenLogFile",
    "plugins": "velt::PluginManager::LoadFromConfig",
    "game server": "velt::GameServer::GameServer",
    "filterscripts": "velt::GameServer::LoadFilterScripts",
    "start line": "velt::LogServerStarted",
    "first pass": "velt::RunMainLoopPass",
    "first sleep": "nanosleep",
    "signal set-up": "__sanitizer::MmapOrDie",
}

state = {"installed": False, "passes": 0, "at": None}
points = []


def main_thread():
    return gdb.selected_thread() is not None and gdb.selected_thread().num == 1


def hold(at):
    if state["at"] is not None or not main_thread():
        return False
    state["at"] = at
    return True


class Installed(gdb.FinishBreakpoint):
    def stop(self):
        state["installed"] = True
        return STAGE == "handlers installed" and hold(STAGE)

    def out_of_scope(self):
        pass


class AtInstall(gdb.Breakpoint):
    def stop(self):
        points.append(Installed(gdb.newest_frame(), internal=True))
        return False


class Pass(gdb.Breakpoint):
    def stop(self):
        if not main_thread():
            return False
        state["passes"] += 1
        if STAGE == "first pass" and state["passes"] == 1:
            return hold(STAGE)
        return state["passes"] >= FALLBACK_PASS and hold("fallback")


class Stage(gdb.Breakpoint):
    def stop(self):
        if not main_thread():
            return False
        if STAGE == "first sleep" and state["passes"] == 0:
            return False
        if STAGE == "signal set-up":
            if not state["installed"]:
                return False
            caller = gdb.newest_frame().older()
            while caller is not None and caller.name() is None:
                caller = caller.older()
            if caller is None or "SigCtx" not in caller.name():
                return False
        return hold(STAGE)


def report(pid, at="-", status="-"):
    with open(REPORT, "w") as f:
        f.write("%s %s %s\n" % (pid, at.replace(" ", "_"), status))


for setting in ("pagination off", "confirm off", "breakpoint pending on", "startup-with-shell off"):
    gdb.execute("set " + setting)
try:
    gdb.execute("set debuginfod enabled off")
except gdb.error:
    pass
for name in ("SIGTERM", "SIGPIPE", "SIGUSR1", "SIGUSR2", "SIGHUP"):
    gdb.execute("handle %s nostop noprint pass" % name)

points.append(AtInstall("velt::InstallSignalHandlers", internal=True))
points.append(Pass("velt::RunMainLoopPass", internal=True))
if STAGES[STAGE]:
    points.append(Stage(STAGES[STAGE], internal=True))

gdb.execute("run")
inferior = gdb.selected_inferior()
if inferior.pid == 0:
    # Ended before any stage.
    report("-", "-", gdb.parse_and_eval("$_exitcode"))
else:
    report(inferior.pid)
    pid = inferior.pid
    if state["at"] == "signal set-up":
        gdb.execute("finish")  # the memory is there, the runtime has not recorded it yet
    gdb.execute("queue-signal SIGTERM")
    for point in points:
        if point.is_valid():
            point.delete()
    gdb.execute("continue")
    report(pid, state["at"] or "-", gdb.parse_and_eval("$_exitcode"))
