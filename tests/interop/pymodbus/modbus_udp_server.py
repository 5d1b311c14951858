#!/usr/bin/python3
"""A Modbus UDP server built on pymodbus, the peer of the interop tests.

Serves 100 coils and 100 holding registers at addresses 0-99 (register i
starts as 1000 + i, coil i as i % 3 == 0); anything beyond answers with an
exception. Prints "ready <address>:<port>" once it listens, "error: ..." and
exits 1 when it cannot bind. Ends on SIGTERM, on SIGINT and when its parent
process goes away.
"""
import argparse
import asyncio
import logging
import os
import signal
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncUdpServer

COUNT = 100


async def serve(address, port):
    store = ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [i % 3 == 0 for i in range(COUNT)]),
        hr=ModbusSequentialDataBlock(0, [1000 + i for i in range(COUNT)]),
        zero_mode=True,
    )
    server = await StartAsyncUdpServer(
        context=ModbusServerContext(slaves=store, single=True),
        address=(address, port),
        defer_start=True,
    )
    task = asyncio.create_task(server.serve_forever())
    # A failed bind ends the serving task with the error instead.
    await asyncio.wait({task, server.serving}, return_when=asyncio.FIRST_COMPLETED)
    if task.done():
        error = task.exception() if not task.cancelled() else "cancelled"
        print(f"error: cannot serve on {address}:{port}: {error}", flush=True)
        return 1
    print(f"ready {address}:{port}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    parent = os.getppid()
    while not stop.is_set() and os.getppid() == parent:
        try:
            await asyncio.wait_for(stop.wait(), 0.2)
        except asyncio.TimeoutError:
            pass
    await server.server_close()
    task.cancel()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=502)
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)
    try:
        return asyncio.run(serve(args.address, args.port))
    except OSError as e:
        print(f"error: {e}", flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
