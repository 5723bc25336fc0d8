-- wrk script: GET /api/billing/usage with the token given in the environment; one summary line.
wrk.method = "GET"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("YANCHU_TOKEN")

done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local errors = summary.errors.status + summary.errors.connect + summary.errors.read
    + summary.errors.write + summary.errors.timeout
  io.write(string.format("GET /api/billing/usage %8.1f requests/s   p99 %8.1f ms   (%d requests, %d errors)\n",
    summary.requests / seconds, latency:percentile(99) / 1000, summary.requests, errors))
end
