// The proxy and cache part of the settings record. The proxy settings module fills this
// record and its loader, which LoadServerSettings runs last, below the same Parameters
// key; until that module is built the record holds nothing and the loader has nothing
// to call.
#pragma once

struct ProxySettings {
};
