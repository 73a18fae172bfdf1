#!/usr/bin/python3
"""WebSocket push intervals of the player's channels against a peer.

Client mode (what the status bench runs):
  status_ws_clients.py --url ws://127.0.0.1:P/info --clients 25 --seconds 10
      [--perf ws://127.0.0.1:P/perf]
connects the clients to the player's channel and as many to a peer server
that this script starts in a process of its own: a small asyncio server
that pushes a text of the same size on a 50 ms grid of deadlines. All
clients run at the same time, so both sides see the same load. Prints the
median, 99th percentile and largest interval in ms of each side, and their
ratios.

Server mode (the peer): status_ws_clients.py --serve SIZE prints its port.
"""

import argparse
import asyncio
import statistics
import subprocess
import sys
import time

import websockets

PERIOD = 0.05


async def serve(size):
    payload = '{"x":"' + "y" * max(size - 8, 0) + '"}'

    async def push(ws, *_):
        deadline = time.monotonic()
        try:
            while True:
                deadline += PERIOD
                now = time.monotonic()
                if deadline + PERIOD < now:
                    deadline = now + PERIOD
                await asyncio.sleep(max(deadline - now, 0))
                await ws.send(payload)
        except websockets.ConnectionClosed:
            pass

    async with websockets.serve(push, "127.0.0.1", 0, compression=None) as server:
        port = server.sockets[0].getsockname()[1]
        print(port, flush=True)
        await asyncio.Future()


async def listen(url, seconds, arrivals, sizes, first_only=False):
    async with websockets.connect(url, compression=None, max_size=None, open_timeout=30) as ws:
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            try:
                message = await asyncio.wait_for(ws.recv(), timeout=left)
            except asyncio.TimeoutError:
                break
            arrivals.append(time.monotonic())
            sizes.append(len(message))
            if first_only:
                break


def intervals(all_arrivals):
    gaps = []
    for arrivals in all_arrivals:
        gaps += [(b - a) * 1000.0 for a, b in zip(arrivals, arrivals[1:])]
    return sorted(gaps)


def figures(gaps):
    if not gaps:
        return None
    p99 = gaps[min(len(gaps) - 1, int(len(gaps) * 0.99))]
    return statistics.median(gaps), p99, gaps[-1], len(gaps)


def line(label, f):
    if f is None:
        return "%-22s no pushes" % label
    return "%-22s median %7.2f ms  p99 %7.2f ms  max %7.1f ms  (%d intervals)" % ((label,) + f)


async def measure(args):
    # One push of ours first: the peer sends texts of the same size.
    sample = []
    await listen(args.url, 5.0, [], sample, first_only=True)
    size = int(statistics.median(sample)) if sample else 1000
    peer = subprocess.Popen([sys.executable, __file__, "--serve", str(size)],
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(peer.stdout.readline())
        peer_url = "ws://127.0.0.1:%d/" % port
        ours = [[] for _ in range(args.clients)]
        theirs = [[] for _ in range(args.clients)]
        perf = [[]]
        tasks = [listen(args.url, args.seconds, a, []) for a in ours]
        tasks += [listen(peer_url, args.seconds, a, []) for a in theirs]
        if args.perf:
            tasks.append(listen(args.perf, args.seconds, perf[0], []))
        await asyncio.gather(*tasks)
    finally:
        peer.kill()
        peer.wait()

    mine = figures(intervals(ours))
    peer_f = figures(intervals(theirs))
    print("info push, %d client(s), %d-byte status, %.0f s:" % (args.clients, size, args.seconds))
    print("  " + line("ours", mine))
    print("  " + line("python peer (50 ms)", peer_f))
    if mine and peer_f:
        print("  ratio ours/peer: median %.3f  p99 %.3f" % (mine[0] / peer_f[0], mine[1] / peer_f[1]))
        met = mine[0] <= 52.0 and mine[1] < 70.0
        print("  goal median <= 52 ms and p99 < 70 ms: %s" % ("met" if met else "NOT met"))
    if args.perf:
        print("  " + line("perf channel (100 ms)", figures(intervals(perf))))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--serve", type=int)
    parser.add_argument("--url")
    parser.add_argument("--perf")
    parser.add_argument("--clients", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    if args.serve is not None:
        asyncio.run(serve(args.serve))
    else:
        asyncio.run(measure(args))


if __name__ == "__main__":
    main()
