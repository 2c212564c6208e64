// libFuzzer harness for the update feed reader: any bytes give a valid version text or none.
#include <QByteArray>
#include <QRegularExpression>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/feed_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto version = qel::newest_feed_version(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    static const QRegularExpression valid(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    if (!version.isEmpty() && !valid.match(version).hasMatch()) std::abort();
    return 0;
}
