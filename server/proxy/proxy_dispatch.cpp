// Proxy dispatch: barred URLs, the cache lookup, the choice of gateway by scheme, the
// client lists per protocol, the connection to an origin server and the proxy's start-up.
#include <cstring>

#include "common/access_list.h"
#include "platform/text/text.h"
#include "server/core/client_name.h"
#include "server/core/event_report.h"
#include "server/core/metrics.h"
#include "server/core/response_writer.h"
#include "server/core/server_state.h"
#include "server/proxy/cache_store.h"
#include "server/proxy/proxy.h"
#include "server/proxy/url_mask.h"
#include "server/resources/http_messages.h"

namespace {

// One client mask: at most 254 characters; a longer one is cut there and its rest up to
// the next comma forms the next mask.
constexpr size_t kClientMaskCapacity = 255;
constexpr const char* kProxyCacheParameter = "Proxy Cache";
constexpr const char* kProxyPurgerThread = "Proxy Cache Purger";

using Gateway = uint32_t (*)(Connection*, const char*, int32_t, char*, CacheOutcome);

// A wait of the settings in milliseconds; 0 is a record not loaded yet.
uint32_t TimeoutMs(uint32_t seconds, uint32_t defaultSeconds) {
  return (seconds != 0 ? seconds : defaultSeconds) * 1000;
}

}  // namespace

bool ClientAddressPermitted(Connection* connection, const char* list) {
  bool nameLookedUp = false;
  const char* next = list;
  while (*next != '\0') {
    char mask[kClientMaskCapacity];
    size_t length = std::strcspn(next, ",");
    const size_t taken = length < kClientMaskCapacity - 1 ? length : kClientMaskCapacity - 1;
    TextAssignCounted(mask, sizeof mask, next, taken);
    next += taken;
    if (*next == ',') ++next;
    if (IsAddressMask(mask)) {
      if (MatchAddressMask(mask, connection->clientAddressText)) return true;
      continue;
    }
    if (!nameLookedUp) {
      ResolveClientName(connection);
      nameLookedUp = true;
    }
    if (connection->clientHostName[0] == '\0') continue;
    if (MatchNameMask(mask, connection->clientHostName)) return true;
    for (size_t i = 0; i < kHostAliasSlots && connection->clientHostAliases[i] != nullptr; ++i) {
      if (MatchNameMask(mask, connection->clientHostAliases[i])) return true;
    }
  }
  return false;
}

uint32_t OriginReceiveTimeoutMs() {
  return TimeoutMs(gServerSettings.proxy.receiveTimeout, kDefaultProxyReceiveTimeout);
}

uint32_t FtpDataConnectionTimeoutMs() {
  return TimeoutMs(gServerSettings.proxy.dataConnectionTimeout,
                   kDefaultProxyDataConnectionTimeout);
}

uint32_t OriginConnect(Connection* connection, const char* host, int32_t port,
                       SocketHandle* origin) {
  uint32_t address = 0;
  size_t count = 0;
  if (!ParseDottedAddress(host, &address) &&
      (ResolveHostAddresses(host, &address, 1, &count) != 0 || count == 0)) {
    (void)SendErrorResponse(connection, 404, kMsgProxyHostInvalid);
    return kMsgProxyHostInvalid;
  }
  SocketHandle socket = kInvalidSocket;
  if (CreateStreamSocket(&socket) != 0) {
    (void)SendErrorResponse(connection, 500, kMsgProxyNoSocket);
    return kMsgProxyNoSocket;
  }
  OwnedSocket owned(socket);
  // A port outside 0..65535 cannot be connected to, as the port 0 of 'http://host:/'.
  if (port < 0 || port > 0xFFFF ||
      ConnectSocket(socket, Ipv4Endpoint{address, static_cast<uint16_t>(port)}) != 0) {
    (void)SendErrorResponse(connection, 404, kMsgProxyCannotConnect);
    return kMsgProxyCannotConnect;
  }
  (void)SetSendTimeout(socket, kOriginSendTimeoutMs);
  (void)SetReceiveTimeout(socket, OriginReceiveTimeoutMs());
  *origin = owned.Release();
  return 0;
}

uint32_t ProxyDispatch(Connection* connection, char* url) {
  const ProxySettings& proxy = gServerSettings.proxy;
  AbsoluteUrl parts;
  if (!ParseAbsoluteUrl(url, &parts) || UrlMaskListMatch(&gCacheLists.proxyExclude, &parts) >= 0) {
    return SendErrorResponse(connection, 404, kMsgUrlInvalid);
  }
  Gateway gateway = nullptr;
  const char* clients = nullptr;
  if (EqualsNoCase(parts.scheme, "http")) {
    gateway = HttpProxy;
    clients = proxy.camHttp;
  } else if (EqualsNoCase(parts.scheme, "gopher")) {
    gateway = GopherGateway;
    clients = proxy.camGopher;
  } else if (EqualsNoCase(parts.scheme, "ftp")) {
    gateway = FtpGateway;
    clients = proxy.camFtp;
  } else {
    return SendErrorResponse(connection, 404, kMsgUrlInvalid);
  }
  // The scheme and the client are checked before the cache is asked: a request that is
  // refused leaves no file behind, so a client the lists refuse cannot fill the cache
  // directory with unfinished entries.
  if (!ClientAddressPermitted(connection, clients)) {
    CountAccessDenied(403);
    return SendErrorResponse(connection, 403, kMsgForbiddenByRule);
  }
  const CacheOutcome outcome =
      proxy.cachingEnabled ? CacheLookup(connection, url) : CacheOutcome::Bypass;
  CountProxyRequest(parts.scheme, proxy.cachingEnabled, outcome);
  // The gateways may change the path in place; it points into the request's own URL.
  return gateway(connection, parts.host, parts.port, const_cast<char*>(parts.path), outcome);
}

uint32_t ProxyStartup() {
  if (ProxyExcludeListLoad() != 0) {
    LogEvent(kEventWarning, kEventParameterInvalid, kProxyCacheParameter);
    return kEventParameterInvalid;
  }
  if (!gServerSettings.proxy.cachingEnabled) return 0;
  if (!CacheDirectoryUsable()) {
    LogEvent(kEventWarning, kEventCacheDirectoryInvalid, gServerSettings.proxy.cacheDirectory);
    return kEventCacheDirectoryInvalid;
  }
  if (CacheListsLoad() != 0) {
    LogEvent(kEventWarning, kEventParameterInvalid, kProxyCacheParameter);
    return kEventParameterInvalid;
  }
  if (CachePurgerStart() != 0) {
    LogEvent(kEventWarning, kEventThreadStartFailed, kProxyPurgerThread);
    return kEventThreadStartFailed;
  }
  return 0;
}
