/*
 * Holds a schema text that accepts a transport block in one of two shapes. The first has a single
 * vless outbound over tcp, xhttp or grpc; the second has a vless outbound over tcp that dials
 * through a companion freedom outbound, which carries the fragment settings. The constant is plain
 * data: a consumer has to parse it as JSON and apply it to a block. Every object shape is closed
 * to unknown keys, so a new field is rejected until it is added to each inline copy of the object
 * that may carry it.
 */
#pragma once

// The JSON Schema (draft 2020-12 dialect) that a signed transport block must match: one
// alternative per transport contract. Written with only the keywords the evaluator supports, so
// everything is spelt out inline rather than by reference.

#include <string_view>

namespace desktopruntime::config {

// The raw literal hands its backslashes to the JSON parser untouched, so two levels of escaping
// remain: \\x20 in this text is \x20 once the JSON is parsed, and the regular expression reads
// that as a space. Notes can't be placed between the delimiters, because they would become part of
// the JSON and break parsing. The line break after the opening delimiter is part of the value too,
// but it is plain JSON white space. The view points at static storage, so it stays valid for the
// whole run, and inline gives all including sources one shared object.
inline constexpr std::string_view kTransportSchema = R"json(
{
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "anyOf": [
    {
      "type": "object",
      "properties": {
        "contract": {
          "type": "string",
          "const": "vantorell.xray-transport.v1"
        },
        "required_features": {
          "type": "array",
          "minItems": 2,
          "maxItems": 2,
          "items": {
            "type": "string",
            "enum": [
              "reality",
              "tcp-vision",
              "xhttp",
              "grpc"
            ]
          }
        },
        "outbounds": {
          "type": "array",
          "minItems": 1,
          "maxItems": 1,
          "items": {
            "type": "object",
            "properties": {
              "tag": {
                "type": "string",
                "const": "proxy"
              },
              "protocol": {
                "type": "string",
                "const": "vless"
              },
              "settings": {
                "type": "object",
                "properties": {
                  "vnext": {
                    "type": "array",
                    "minItems": 1,
                    "maxItems": 1,
                    "items": {
                      "type": "object",
                      "properties": {
                        "address": {
                          "type": "string",
                          "minLength": 1,
                          "maxLength": 253,
                          "pattern": "^[^\\x00-\\x20\\x7F]+$"
                        },
                        "port": {
                          "type": "integer",
                          "minimum": 1,
                          "maximum": 65535
                        },
                        "users": {
                          "type": "array",
                          "minItems": 1,
                          "maxItems": 1,
                          "items": {
                            "type": "object",
                            "properties": {
                              "id": {
                                "type": "string",
                                "minLength": 36,
                                "maxLength": 36,
                                "pattern": "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"
                              },
                              "encryption": {
                                "type": "string",
                                "const": "none"
                              },
                              "flow": {
                                "type": "string",
                                "enum": [
                                  "",
                                  "xtls-rprx-vision"
                                ]
                              }
                            },
                            "required": [
                              "id",
                              "encryption",
                              "flow"
                            ],
                            "additionalProperties": false
                          }
                        }
                      },
                      "required": [
                        "address",
                        "port",
                        "users"
                      ],
                      "additionalProperties": false
                    }
                  }
                },
                "required": [
                  "vnext"
                ],
                "additionalProperties": false
              },
              "streamSettings": {
                "anyOf": [
                  {
                    "type": "object",
                    "properties": {
                      "network": {
                        "type": "string",
                        "const": "tcp"
                      },
                      "security": {
                        "type": "string",
                        "const": "reality"
                      },
                      "realitySettings": {
                        "type": "object",
                        "properties": {
                          "serverName": {
                            "type": "string",
                            "minLength": 1,
                            "maxLength": 253,
                            "pattern": "^[^\\x00-\\x20\\x7F]+$"
                          },
                          "publicKey": {
                            "type": "string",
                            "minLength": 43,
                            "maxLength": 43,
                            "pattern": "^[A-Za-z0-9_-]{43}$"
                          },
                          "shortId": {
                            "type": "string",
                            "minLength": 0,
                            "maxLength": 16,
                            "pattern": "^(?:[0-9a-fA-F]{2}){0,8}$"
                          },
                          "fingerprint": {
                            "type": "string",
                            "enum": [
                              "360",
                              "chrome",
                              "firefox",
                              "safari",
                              "ios",
                              "android",
                              "edge",
                              "qq",
                              "random",
                              "randomized"
                            ]
                          },
                          "alpn": {
                            "type": "array",
                            "minItems": 1,
                            "maxItems": 8,
                            "items": {
                              "type": "string",
                              "enum": [
                                "h2",
                                "http/1.1"
                              ]
                            }
                          },
                          "spiderX": {
                            "type": "string",
                            "minLength": 1,
                            "maxLength": 128,
                            "pattern": "^/[A-Za-z0-9@._~!$&'()*+,;=:%/-]*$"
                          }
                        },
                        "required": [
                          "serverName",
                          "publicKey",
                          "shortId",
                          "fingerprint"
                        ],
                        "additionalProperties": false
                      }
                    },
                    "required": [
                      "network",
                      "security",
                      "realitySettings"
                    ],
                    "additionalProperties": false
                  },
                  {
                    "type": "object",
                    "properties": {
                      "network": {
                        "type": "string",
                        "const": "xhttp"
                      },
                      "security": {
                        "type": "string",
                        "const": "reality"
                      },
                      "realitySettings": {
                        "type": "object",
                        "properties": {
                          "serverName": {
                            "type": "string",
                            "minLength": 1,
                            "maxLength": 253,
                            "pattern": "^[^\\x00-\\x20\\x7F]+$"
                          },
                          "publicKey": {
                            "type": "string",
                            "minLength": 43,
                            "maxLength": 43,
                            "pattern": "^[A-Za-z0-9_-]{43}$"
                          },
                          "shortId": {
                            "type": "string",
                            "minLength": 0,
                            "maxLength": 16,
                            "pattern": "^(?:[0-9a-fA-F]{2}){0,8}$"
                          },
                          "fingerprint": {
                            "type": "string",
                            "enum": [
                              "360",
                              "chrome",
                              "firefox",
                              "safari",
                              "ios",
                              "android",
                              "edge",
                              "qq",
                              "random",
                              "randomized"
                            ]
                          },
                          "alpn": {
                            "type": "array",
                            "minItems": 1,
                            "maxItems": 8,
                            "items": {
                              "type": "string",
                              "enum": [
                                "h2",
                                "http/1.1"
                              ]
                            }
                          },
                          "spiderX": {
                            "type": "string",
                            "minLength": 1,
                            "maxLength": 128,
                            "pattern": "^/[A-Za-z0-9@._~!$&'()*+,;=:%/-]*$"
                          }
                        },
                        "required": [
                          "serverName",
                          "publicKey",
                          "shortId",
                          "fingerprint"
                        ],
                        "additionalProperties": false
                      },
                      "xhttpSettings": {
                        "type": "object",
                        "properties": {
                          "mode": {
                            "type": "string",
                            "enum": [
                              "packet-up",
                              "stream-up",
                              "stream-one"
                            ]
                          },
                          "path": {
                            "type": "string",
                            "minLength": 1,
                            "maxLength": 256,
                            "pattern": "^/[A-Za-z0-9@._~!$&'()*+,;=:%/-]*$"
                          }
                        },
                        "required": [
                          "mode",
                          "path"
                        ],
                        "additionalProperties": false
                      }
                    },
                    "required": [
                      "network",
                      "security",
                      "realitySettings",
                      "xhttpSettings"
                    ],
                    "additionalProperties": false
                  },
                  {
                    "type": "object",
                    "properties": {
                      "network": {
                        "type": "string",
                        "const": "grpc"
                      },
                      "security": {
                        "type": "string",
                        "const": "reality"
                      },
                      "realitySettings": {
                        "type": "object",
                        "properties": {
                          "serverName": {
                            "type": "string",
                            "minLength": 1,
                            "maxLength": 253,
                            "pattern": "^[^\\x00-\\x20\\x7F]+$"
                          },
                          "publicKey": {
                            "type": "string",
                            "minLength": 43,
                            "maxLength": 43,
                            "pattern": "^[A-Za-z0-9_-]{43}$"
                          },
                          "shortId": {
                            "type": "string",
                            "minLength": 0,
                            "maxLength": 16,
                            "pattern": "^(?:[0-9a-fA-F]{2}){0,8}$"
                          },
                          "fingerprint": {
                            "type": "string",
                            "enum": [
                              "360",
                              "chrome",
                              "firefox",
                              "safari",
                              "ios",
                              "android",
                              "edge",
                              "qq",
                              "random",
                              "randomized"
                            ]
                          },
                          "alpn": {
                            "type": "array",
                            "minItems": 1,
                            "maxItems": 8,
                            "items": {
                              "type": "string",
                              "enum": [
                                "h2",
                                "http/1.1"
                              ]
                            }
                          },
                          "spiderX": {
                            "type": "string",
                            "minLength": 1,
                            "maxLength": 128,
                            "pattern": "^/[A-Za-z0-9@._~!$&'()*+,;=:%/-]*$"
                          }
                        },
                        "required": [
                          "serverName",
                          "publicKey",
                          "shortId",
                          "fingerprint"
                        ],
                        "additionalProperties": false
                      },
                      "grpcSettings": {
                        "type": "object",
                        "properties": {
                          "serviceName": {
                            "type": "string",
                            "minLength": 1,
                            "maxLength": 128,
                            "pattern": "^[A-Za-z0-9._-]{1,128}$"
                          },
                          "multiMode": {
                            "type": "boolean",
                            "const": true
                          }
                        },
                        "required": [
                          "serviceName"
                        ],
                        "additionalProperties": false
                      }
                    },
                    "required": [
                      "network",
                      "security",
                      "realitySettings",
                      "grpcSettings"
                    ],
                    "additionalProperties": false
                  }
                ]
              }
            },
            "required": [
              "tag",
              "protocol",
              "settings",
              "streamSettings"
            ],
            "additionalProperties": false
          }
        }
      },
      "required": [
        "contract",
        "required_features",
        "outbounds"
      ],
      "additionalProperties": false
    },
    {
      "type": "object",
      "properties": {
        "contract": {
          "type": "string",
          "const": "vantorell.xray-transport.v2"
        },
        "required_features": {
          "type": "array",
          "minItems": 3,
          "maxItems": 3,
          "items": {
            "type": "string",
            "enum": [
              "reality",
              "tcp-vision",
              "tls-fragment"
            ]
          }
        },
        "outbounds": {
          "type": "array",
          "minItems": 2,
          "maxItems": 2,
          "prefixItems": [
            {
              "type": "object",
              "properties": {
                "tag": {
                  "type": "string",
                  "const": "proxy"
                },
                "protocol": {
                  "type": "string",
                  "const": "vless"
                },
                "settings": {
                  "type": "object",
                  "properties": {
                    "vnext": {
                      "type": "array",
                      "minItems": 1,
                      "maxItems": 1,
                      "items": {
                        "type": "object",
                        "properties": {
                          "address": {
                            "type": "string",
                            "minLength": 1,
                            "maxLength": 253,
                            "pattern": "^[^\\x00-\\x20\\x7F]+$"
                          },
                          "port": {
                            "type": "integer",
                            "minimum": 1,
                            "maximum": 65535
                          },
                          "users": {
                            "type": "array",
                            "minItems": 1,
                            "maxItems": 1,
                            "items": {
                              "type": "object",
                              "properties": {
                                "id": {
                                  "type": "string",
                                  "minLength": 36,
                                  "maxLength": 36,
                                  "pattern": "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"
                                },
                                "encryption": {
                                  "type": "string",
                                  "const": "none"
                                },
                                "flow": {
                                  "type": "string",
                                  "const": "xtls-rprx-vision"
                                }
                              },
                              "required": [
                                "id",
                                "encryption",
                                "flow"
                              ],
                              "additionalProperties": false
                            }
                          }
                        },
                        "required": [
                          "address",
                          "port",
                          "users"
                        ],
                        "additionalProperties": false
                      }
                    }
                  },
                  "required": [
                    "vnext"
                  ],
                  "additionalProperties": false
                },
                "streamSettings": {
                  "type": "object",
                  "properties": {
                    "network": {
                      "type": "string",
                      "const": "tcp"
                    },
                    "security": {
                      "type": "string",
                      "const": "reality"
                    },
                    "realitySettings": {
                      "type": "object",
                      "properties": {
                        "serverName": {
                          "type": "string",
                          "minLength": 1,
                          "maxLength": 253,
                          "pattern": "^[^\\x00-\\x20\\x7F]+$"
                        },
                        "publicKey": {
                          "type": "string",
                          "minLength": 43,
                          "maxLength": 43,
                          "pattern": "^[A-Za-z0-9_-]{43}$"
                        },
                        "shortId": {
                          "type": "string",
                          "minLength": 0,
                          "maxLength": 16,
                          "pattern": "^(?:[0-9a-fA-F]{2}){0,8}$"
                        },
                        "fingerprint": {
                          "type": "string",
                          "enum": [
                            "360",
                            "chrome",
                            "firefox",
                            "safari",
                            "ios",
                            "android",
                            "edge",
                            "qq",
                            "random",
                            "randomized"
                          ]
                        },
                        "alpn": {
                          "type": "array",
                          "minItems": 1,
                          "maxItems": 8,
                          "items": {
                            "type": "string",
                            "enum": [
                              "h2",
                              "http/1.1"
                            ]
                          }
                        },
                        "spiderX": {
                          "type": "string",
                          "minLength": 1,
                          "maxLength": 128,
                          "pattern": "^/[A-Za-z0-9@._~!$&'()*+,;=:%/-]*$"
                        }
                      },
                      "required": [
                        "serverName",
                        "publicKey",
                        "shortId",
                        "fingerprint"
                      ],
                      "additionalProperties": false
                    },
                    "sockopt": {
                      "type": "object",
                      "properties": {
                        "dialerProxy": {
                          "type": "string",
                          "const": "fragment-out"
                        }
                      },
                      "required": [
                        "dialerProxy"
                      ],
                      "additionalProperties": false
                    }
                  },
                  "required": [
                    "network",
                    "security",
                    "realitySettings",
                    "sockopt"
                  ],
                  "additionalProperties": false
                }
              },
              "required": [
                "tag",
                "protocol",
                "settings",
                "streamSettings"
              ],
              "additionalProperties": false
            },
            {
              "type": "object",
              "properties": {
                "tag": {
                  "type": "string",
                  "const": "fragment-out"
                },
                "protocol": {
                  "type": "string",
                  "const": "freedom"
                },
                "settings": {
                  "type": "object",
                  "properties": {
                    "fragment": {
                      "type": "object",
                      "properties": {
                        "packets": {
                          "type": "string",
                          "enum": [
                            "tlshello",
                            "1-3"
                          ]
                        },
                        "length": {
                          "type": "string",
                          "minLength": 1,
                          "maxLength": 9,
                          "pattern": "^[1-9][0-9]*(?:-[1-9][0-9]*)?$"
                        },
                        "interval": {
                          "type": "string",
                          "minLength": 1,
                          "maxLength": 7,
                          "pattern": "^(?:0|[1-9][0-9]*)(?:-(?:0|[1-9][0-9]*))?$"
                        }
                      },
                      "required": [
                        "packets",
                        "length",
                        "interval"
                      ],
                      "additionalProperties": false
                    }
                  },
                  "required": [
                    "fragment"
                  ],
                  "additionalProperties": false
                }
              },
              "required": [
                "tag",
                "protocol",
                "settings"
              ],
              "additionalProperties": false
            }
          ],
          "items": false
        }
      },
      "required": [
        "contract",
        "required_features",
        "outbounds"
      ],
      "additionalProperties": false
    }
  ]
}
)json";

}  // namespace desktopruntime::config
