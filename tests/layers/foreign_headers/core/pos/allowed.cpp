// Passes: the standard library, our own headers (beside, from the root, made by the build,
// through platform/), the named libraries and the output of Qt's moc.
#include "allowed.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QWidget>
#include <boost/asio.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "allowed.moc"
#include "bridge/greeting.h"
#include "platform/file_system.h"
