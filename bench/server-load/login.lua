-- wrk script: POST /api/login with a demo account; prints one summary line.
wrk.method = "POST"
wrk.body = '{"username":"agent1","password":"agent123"}'
wrk.headers["Content-Type"] = "application/json"

done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local errors = summary.errors.status + summary.errors.connect + summary.errors.read
    + summary.errors.write + summary.errors.timeout
  io.write(string.format("POST /api/login        %8.1f requests/s   p99 %8.1f ms   (%d requests, %d errors)\n",
    summary.requests / seconds, latency:percentile(99) / 1000, summary.requests, errors))
end
