#pragma once
// Registry of decoders, probed in registration order, and the dispatch operations.
#include <cstdint>
#include <cstdio>

struct DecoderHandle;

struct DecoderOps {
  DecoderHandle* (*open)(FILE* file, const void* base, uint32_t size, uint32_t flags);
  int32_t (*read)(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                  uint32_t flags);
  int32_t (*rewind)(DecoderHandle* handle);
  int32_t (*channels)(DecoderHandle* handle);
  int32_t (*length)(DecoderHandle* handle);
  int32_t (*rate)(DecoderHandle* handle);
  int32_t (*close)(DecoderHandle* handle);
};

// Common header at the start of every decoder's handle.
struct DecoderHandle {
  const DecoderOps* ops;
  FILE* file;  // file mode: the stream DecoderOpen opened (owned by the decoder); else null
};

constexpr int MAX_DECODERS = 100;
constexpr uint32_t DECODER_READ_LOOP = 1;

struct DecoderRegistryState {
  int32_t count;
  const DecoderOps* tables[MAX_DECODERS];
};
extern DecoderRegistryState DecoderRegistry;

const DecoderOps* DecoderRegister(const DecoderOps* ops);
// File mode when path is not null, else memory mode over base/size.
DecoderHandle* DecoderOpen(const char* path, const void* base, uint32_t size, uint32_t flags);
int32_t DecoderRead(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                    uint32_t flags);
int32_t DecoderRewind(DecoderHandle* handle);
int32_t DecoderChannels(DecoderHandle* handle);
int32_t DecoderLength(DecoderHandle* handle);
int32_t DecoderRate(DecoderHandle* handle);
int32_t DecoderClose(DecoderHandle* handle);
