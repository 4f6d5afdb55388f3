-- wrk through a proxy: every request asks for the absolute URL in PROXY_TARGET, so the
-- server wrk connects to (the proxy) fetches it from the origin or its cache.
wrk.path = os.getenv("PROXY_TARGET")
