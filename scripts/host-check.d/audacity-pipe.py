#!/usr/bin/env python3
"""Sends script commands to a running Audacity through mod-script-pipe, one per argument, and
prints each answer. Waits up to WAIT seconds (env AUDACITY_PIPE_WAIT, 120) for the pipes.
Exit status 0 if every command finished OK, 1 if one failed (the rest are not sent), 2 if the
pipes did not appear."""

import os
import sys
import time

uid = os.getuid()
to_path = f"/tmp/audacity_script_pipe.to.{uid}"
from_path = f"/tmp/audacity_script_pipe.from.{uid}"

deadline = time.time() + float(os.environ.get("AUDACITY_PIPE_WAIT", "120"))
while not (os.path.exists(to_path) and os.path.exists(from_path)):
    if time.time() > deadline:
        print("the script pipes did not appear", file=sys.stderr)
        sys.exit(2)
    time.sleep(0.5)

with open(to_path, "w") as to_pipe, open(from_path, "r") as from_pipe:
    for command in sys.argv[1:]:
        to_pipe.write(command + "\n")
        to_pipe.flush()
        answer = []
        while True:
            line = from_pipe.readline()
            if line == "":
                print(f"{command}: the pipe closed", file=sys.stderr)
                sys.exit(1)
            if line == "\n" and answer and answer[-1].startswith("BatchCommand finished:"):
                break
            answer.append(line.rstrip("\n"))
        print(f"> {command}")
        for line in answer:
            print(f"  {line}")
        if not answer[-1].endswith("OK"):
            sys.exit(1)
