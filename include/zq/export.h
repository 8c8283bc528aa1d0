// What a shared libzq exports: the library is built with hidden visibility,
// and what <zq/zq.h> declares between ZQ_EXPORT_BEGIN and ZQ_EXPORT_END,
// and nothing else, is visible, so that it alone is the library's ABI.
#ifndef ZQ_EXPORT_H_
#define ZQ_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define ZQ_EXPORT_BEGIN _Pragma("GCC visibility push(default)")
#define ZQ_EXPORT_END _Pragma("GCC visibility pop")
#else
#define ZQ_EXPORT_BEGIN
#define ZQ_EXPORT_END
#endif

#endif  // ZQ_EXPORT_H_
