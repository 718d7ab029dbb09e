// Registry of decoders and the dispatch operations that reach a decoder through its handle.
#include "decoders/decoder_registry.h"

#include "decoders/rate_convert.h"

DecoderRegistryState DecoderRegistry;

const DecoderOps* DecoderRegister(const DecoderOps* ops) {
  // A table beyond the capacity is not kept rather than written past the array.
  if (DecoderRegistry.count < 0 || DecoderRegistry.count >= MAX_DECODERS) return ops;
  DecoderRegistry.tables[DecoderRegistry.count] = ops;
  DecoderRegistry.count += 1;
  return ops;
}

DecoderHandle* DecoderOpen(const char* path, const void* base, uint32_t size, uint32_t flags) {
  if (path) {
    FILE* stream = std::fopen(path, "rb");
    if (!stream) return nullptr;
    for (int32_t i = 0; i < DecoderRegistry.count; ++i) {
      const DecoderOps* ops = DecoderRegistry.tables[i];
      // Every decoder sees the stream from byte 0, whatever the one before it read.
      std::fseek(stream, 0, SEEK_SET);
      DecoderHandle* handle = ops->open(stream, nullptr, 0, flags);
      if (handle) {
        handle->ops = ops;
        handle->file = stream;
        return RateConvertWrap(handle);
      }
    }
    std::fclose(stream);
    return nullptr;
  }
  for (int32_t i = 0; i < DecoderRegistry.count; ++i) {
    const DecoderOps* ops = DecoderRegistry.tables[i];
    DecoderHandle* handle = ops->open(nullptr, base, size, flags);
    if (handle) {
      handle->ops = ops;
      handle->file = nullptr;
      return RateConvertWrap(handle);
    }
  }
  return nullptr;
}

int32_t DecoderRead(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                    uint32_t flags) {
  return handle->ops->read(handle, buffer, bytes, reserved, flags);
}

int32_t DecoderRewind(DecoderHandle* handle) { return handle->ops->rewind(handle); }

int32_t DecoderChannels(DecoderHandle* handle) { return handle->ops->channels(handle); }

int32_t DecoderLength(DecoderHandle* handle) { return handle->ops->length(handle); }

int32_t DecoderRate(DecoderHandle* handle) { return handle->ops->rate(handle); }

int32_t DecoderClose(DecoderHandle* handle) { return handle->ops->close(handle); }
