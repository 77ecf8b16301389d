#pragma once

// Hosts that a smart tunnel with domestic bypass always sends around the tunnel, so that
// domestic services see the user's own address. Order: five STUN servers of domestic services;
// two public-IP echo hosts; one video-delivery redirector; a further public-IP echo service (its
// API host, then its site); three domestic portals and social networks; the state services
// portal and its identity service; three domestic banks (web, then online banking each); the
// national payment card system.

#include <array>
#include <string_view>

namespace clientcore::runtime {

inline constexpr std::array<std::string_view, 22> kBuiltInBypassHosts = {
    "stun.yandex.net",
    "stun.vk.com",
    "stun.mail.ru",
    "stun.sipnet.ru",
    "stun.rostelecom.ru",
    "ipv4-internet.yandex.net",
    "ipv6-internet.yandex.net",
    "redirector.googlevideo.com",
    "api.2ip.ru",
    "2ip.ru",
    "yandex.ru",
    "vk.com",
    "mail.ru",
    "gosuslugi.ru",
    "esia.gosuslugi.ru",
    "sberbank.ru",
    "online.sberbank.ru",
    "vtb.ru",
    "online.vtb.ru",
    "alfabank.ru",
    "click.alfabank.ru",
    "nspk.ru",
};

}  // namespace clientcore::runtime
