/* layercode: the layered digit code of file_scanner and layercode, as a C
 * library.
 *
 * A byte string is encoded as a code of the digits 2 to 7 and the letters a
 * and b: layer 1 writes each bit pair as a digit from 2 to 5 (most
 * significant pair first), layer 2 merges two fixed pairs of digits into 6
 * and 7, layer 3 merges two fixed pairs of the result into a and b. A code of
 * any layer decodes to the same bytes.
 *
 * Every function returns at once with its result: nothing here prints,
 * reads standard input, aborts or lets a C++ exception out. Memory is taken
 * only by the streaming states and, seldom, for scratch room; running out of
 * it is LAYERCODE_NO_MEMORY. Any number of threads may call the library at
 * once, each with its own states; a state must not be used by two threads at
 * the same time.
 *
 * Input pointers may be NULL when their size is 0: that is an empty input.
 * A NULL pointer with a size other than 0, a layer other than 1, 2 and 3, or
 * an unknown decoding mode is LAYERCODE_BAD_ARGUMENT.
 *
 * Output goes into buffers that the caller gives. Each call that writes has
 * a size function giving room enough for it; with less room the call still
 * succeeds when what it writes fits, and otherwise returns
 * LAYERCODE_BUFFER_TOO_SMALL having consumed nothing, so that it can be
 * repeated with a larger buffer.
 */
#ifndef LAYERCODE_H
#define LAYERCODE_H

#include <stddef.h>

#if defined(_WIN32) && defined(LAYERCODE_BUILDING_DLL)
#define LAYERCODE_API __declspec(dllexport)
#elif defined(__GNUC__) && defined(LAYERCODE_BUILDING_DLL)
#define LAYERCODE_API __attribute__((visibility("default")))
#else
#define LAYERCODE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header. */
#define LAYERCODE_VERSION_MAJOR 1
#define LAYERCODE_VERSION_MINOR 2
#define LAYERCODE_VERSION_PATCH 0
#define LAYERCODE_VERSION_STRING "1.2.0"
/* One number for comparisons: major * 10000 + minor * 100 + patch. */
#define LAYERCODE_VERSION_NUMBER \
  (LAYERCODE_VERSION_MAJOR * 10000 + LAYERCODE_VERSION_MINOR * 100 + LAYERCODE_VERSION_PATCH)

/* What a call gives back. */
typedef enum layercode_status {
  LAYERCODE_OK = 0,
  /* A character that is not code where the strict rules allow none, or a
   * code whose bits do not fill its last byte (strict rules). */
  LAYERCODE_INVALID_INPUT = 1,
  /* The output buffer cannot hold what the call would write. */
  LAYERCODE_BUFFER_TOO_SMALL = 2,
  /* Memory ran out. */
  LAYERCODE_NO_MEMORY = 3,
  /* A NULL pointer with a size, a bad layer, mode or state. */
  LAYERCODE_BAD_ARGUMENT = 4
} layercode_status;

/* The rules a decoder follows. */
typedef enum layercode_mode {
  /* Those of file_scanner's decrypt prompt: every character that is not code
   * is dropped, and a last byte short of bits is completed with zero bits.
   * Decoding by these rules never meets invalid input. */
  LAYERCODE_DEFAULT = 0,
  /* Those of `layercode -d`: line breaks (LF) are dropped, any other
   * character that is not code is invalid input, and so is a code whose bits
   * do not fill its last byte. */
  LAYERCODE_STRICT = 1
} layercode_mode;

/* The version of the library that is loaded, as "MAJOR.MINOR.PATCH"; it may
 * differ from LAYERCODE_VERSION_STRING when the program was built against
 * another one. Never NULL; the text is static. */
LAYERCODE_API const char* layercode_version(void);

/* The version of the library that is loaded as one number, in the manner of
 * LAYERCODE_VERSION_NUMBER. */
LAYERCODE_API int layercode_version_number(void);

/* A one-line English message for `status` (without a line break), such as
 * "output buffer too small"; "unknown status" for a value that is none of
 * layercode_status. Never NULL; the text is static. */
LAYERCODE_API const char* layercode_status_message(int status);

/* The name of the kernel that runs the codec's inner loops, chosen once by
 * what the processor can do: "plain", "lookup", "ssse3", "avx2", "avx512",
 * "simd128" or "neon". The environment variable FILE_SCANNER_KERNEL, read once,
 * may name a slower one that the processor runs. Never NULL; the text is
 * static. */
LAYERCODE_API const char* layercode_kernel(void);

/* Room enough for layercode_encode of `size` bytes at any layer; 0 when
 * that room would not fit in a size_t. */
LAYERCODE_API size_t layercode_encode_size(size_t size);

/* Encodes the `size` bytes at `in` up to `layer` (1, 2 or 3) into `out`,
 * which has room for `out_size` characters, with no line breaks and no
 * terminating zero. On LAYERCODE_OK, *written (never NULL) is the length of
 * the code; otherwise it is 0. Returns LAYERCODE_OK,
 * LAYERCODE_BUFFER_TOO_SMALL, LAYERCODE_NO_MEMORY or
 * LAYERCODE_BAD_ARGUMENT. */
LAYERCODE_API layercode_status layercode_encode(int layer, const void* in, size_t size, char* out,
                                                size_t out_size, size_t* written);

/* Room enough for layercode_decode of a code of `size` characters, and for
 * layercode_decoder_update of a chunk of `size` characters; 0 when that
 * room would not fit in a size_t. layercode_decode_size(0) is room enough
 * for layercode_decoder_finish. */
LAYERCODE_API size_t layercode_decode_size(size_t size);

/* Decodes the code of `size` characters at `in`, of any layer, by the rules
 * of `mode` into `out`, which has room for `out_size` bytes. *written (never
 * NULL) is the number of bytes written. On LAYERCODE_INVALID_INPUT these are
 * the whole bytes that the code before the fault gives, and
 * *error_position (when error_position is not NULL) is the position of the
 * first invalid character counted from 1, or size + 1 when the code is cut
 * short of a whole byte; on any other result it is 0. Returns LAYERCODE_OK,
 * LAYERCODE_INVALID_INPUT, LAYERCODE_BUFFER_TOO_SMALL (then *written is 0),
 * LAYERCODE_NO_MEMORY or LAYERCODE_BAD_ARGUMENT. */
LAYERCODE_API layercode_status layercode_decode(const char* in, size_t size, int mode, void* out,
                                                size_t out_size, size_t* written,
                                                size_t* error_position);

/* A streaming encoder: the state between the chunks of one input. */
typedef struct layercode_encoder layercode_encoder;

/* Makes an encoder for `layer` (1, 2 or 3) and sets *encoder to it. With a
 * `wrap` of 0 the code has no line breaks, as layercode_encode writes it;
 * otherwise it comes in lines of `wrap` characters, each followed by a line
 * break (LF), the last line too, as `layercode -w` writes them. Returns
 * LAYERCODE_OK, LAYERCODE_NO_MEMORY or LAYERCODE_BAD_ARGUMENT (encoder NULL
 * or a bad layer); *encoder is NULL after a failure. Free it with
 * layercode_encoder_free. */
LAYERCODE_API layercode_status layercode_encoder_new(layercode_encoder** encoder, int layer,
                                                     size_t wrap);

/* Frees `encoder`; NULL is allowed and does nothing. */
LAYERCODE_API void layercode_encoder_free(layercode_encoder* encoder);

/* Room enough for layercode_encoder_update of a chunk of `size` bytes, and
 * with a size of 0 for layercode_encoder_finish; 0 when that room would not
 * fit in a size_t, or `encoder` is NULL. */
LAYERCODE_API size_t layercode_encoder_size(const layercode_encoder* encoder, size_t size);

/* Encodes the next `size` bytes of the input at `in` into `out`, which has
 * room for `out_size` characters, and sets *written (never NULL) to the
 * number of characters written. However the input is cut into chunks, the
 * characters written by the updates and the finish, one after the other,
 * are the same code. Returns LAYERCODE_OK, LAYERCODE_BUFFER_TOO_SMALL (the
 * chunk is then not consumed), LAYERCODE_NO_MEMORY or
 * LAYERCODE_BAD_ARGUMENT. */
LAYERCODE_API layercode_status layercode_encoder_update(layercode_encoder* encoder, const void* in,
                                                        size_t size, char* out, size_t out_size,
                                                        size_t* written);

/* Writes the end of the code into `out` (room for `out_size` characters):
 * what the last bytes left undecided, and the last line break of a wrapped
 * code. Sets *written (never NULL) to the number of characters written. The
 * encoder is then ready for a new input. Returns LAYERCODE_OK,
 * LAYERCODE_BUFFER_TOO_SMALL (nothing is then consumed) or
 * LAYERCODE_BAD_ARGUMENT. */
LAYERCODE_API layercode_status layercode_encoder_finish(layercode_encoder* encoder, char* out,
                                                        size_t out_size, size_t* written);

/* A streaming decoder: the state between the chunks of one code. */
typedef struct layercode_decoder layercode_decoder;

/* Makes a decoder that follows the rules of `mode` and sets *decoder to it.
 * Returns LAYERCODE_OK, LAYERCODE_NO_MEMORY or LAYERCODE_BAD_ARGUMENT
 * (decoder NULL or an unknown mode); *decoder is NULL after a failure. Free
 * it with layercode_decoder_free. */
LAYERCODE_API layercode_status layercode_decoder_new(layercode_decoder** decoder, int mode);

/* Frees `decoder`; NULL is allowed and does nothing. */
LAYERCODE_API void layercode_decoder_free(layercode_decoder* decoder);

/* Decodes the next `size` characters of the code at `in` into `out`, which
 * has room for `out_size` bytes (layercode_decode_size(size) is enough), and
 * sets *written (never NULL) to the number of bytes written. However the
 * code is cut into chunks, the bytes written by the updates and the finish,
 * one after the other, are those that layercode_decode gives; an update
 * may hold back the bits of up to three whole bytes for a later call. On
 * LAYERCODE_INVALID_INPUT (strict rules) the bytes written are the whole
 * bytes before the invalid character, layercode_decoder_error_position gives
 * its position, and every later update returns LAYERCODE_INVALID_INPUT and
 * writes nothing, until layercode_decoder_finish. Returns LAYERCODE_OK,
 * LAYERCODE_INVALID_INPUT, LAYERCODE_BUFFER_TOO_SMALL (the chunk is then not
 * consumed), LAYERCODE_NO_MEMORY or LAYERCODE_BAD_ARGUMENT. */
LAYERCODE_API layercode_status layercode_decoder_update(layercode_decoder* decoder, const char* in,
                                                        size_t size, void* out, size_t out_size,
                                                        size_t* written);

/* Writes the last bytes of the code into `out` (room for `out_size` bytes;
 * layercode_decode_size(0) is enough) and sets *written (never NULL) to
 * their number. By the default rules a last byte short of bits is completed
 * with zero bits; by the strict ones it is LAYERCODE_INVALID_INPUT, at the
 * position one past the code's last character. LAYERCODE_INVALID_INPUT is
 * also returned after an invalid character met by an update. The decoder is
 * then ready for a new code, though layercode_decoder_error_position still
 * gives the position of this one's fault. Returns LAYERCODE_OK,
 * LAYERCODE_INVALID_INPUT, LAYERCODE_BUFFER_TOO_SMALL (nothing is then
 * consumed) or LAYERCODE_BAD_ARGUMENT. */
LAYERCODE_API layercode_status layercode_decoder_finish(layercode_decoder* decoder, void* out,
                                                        size_t out_size, size_t* written);

/* The position, counted from 1 over the whole code fed to `decoder`, of the
 * first invalid character that it met, or one past the code's last character
 * when the strict rules found the code cut short of a whole byte; 0 when it
 * met no fault, or `decoder` is NULL. */
LAYERCODE_API size_t layercode_decoder_error_position(const layercode_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* LAYERCODE_H */
