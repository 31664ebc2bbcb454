#pragma once
// Symbols a host may reach; everything else is hidden.
#define QZ_API __attribute__((visibility("default")))
