// ZQ_EXPORT marks what a shared libzq exports: the library is built with
// hidden visibility, and <zq/zq.h> gives its namespace this mark, so that
// what it declares, and nothing else, is part of the library's ABI.
#ifndef ZQ_EXPORT_H_
#define ZQ_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define ZQ_EXPORT __attribute__((__visibility__("default")))
#else
#define ZQ_EXPORT
#endif

#endif  // ZQ_EXPORT_H_
