/* The C library as a C program meets it, built against an installed tree.
 *
 *   layercode_test [FOLDER]
 *
 * FOLDER holds input.bin and the codes that the layercode program wrote of
 * it: code1, code2 and code3 (--layer=N -w 0) and wrapped (-w 7). Without
 * it (where layercode cannot run beside the test, as under Wine) the input
 * is made here and each layer's code is the library's own one-shot code,
 * which the streaming calls must give too. Exit status 0 when every check
 * passes; each failure is one line on stderr. */
#define _POSIX_C_SOURCE 200809L

#include <layercode.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Drives the library through its public calls and compares what it returns with codes read from a
   folder or made by its own one-shot call. The main function gets one input and hands it to the
   layer and thread tests, while the other tests bring small inputs of their own. The two stream
   helpers carry most of the work: they cut an input into chunks, feed one encoder or decoder and
   return the joined result. Failed checks add to this shared counter and the run goes on, so one
   run can report several faults; the counter decides the exit status at the end. */
static int failures = 0;

/* The do-while makes the macro a single statement, so it can be the whole body of a loop or an if.
   The condition is evaluated once, which matters because many checks make the very call that later
   lines depend on. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* Compares two byte strings; on a difference says where, with both lengths. */
static int same_bytes(const char* what, const void* got, size_t got_size, const void* want,
                      size_t want_size) {
  const unsigned char *a = (const unsigned char*)got, *b = (const unsigned char*)want;
  /* Ends as the length of the common prefix. Got "3a27" where "3a2743" is wanted, it stops at 4,
     which is the first size but not the second, so the strings differ at 4. With a size of 0
     neither pointer is read, so NULL data is fine there. */
  size_t i = 0;
  while (i < got_size && i < want_size && a[i] == b[i]) ++i;
  if (i == got_size && i == want_size) return 1;
  fprintf(stderr, "%s: %lu bytes where %lu were expected; the first difference at %lu\n", what,
          (unsigned long)got_size, (unsigned long)want_size, (unsigned long)i);
  /* The difference is counted here, so callers need no CHECK around the call and can ignore the
     result. */
  ++failures;
  return 0;
}

/* A counted byte string with no terminating zero, so it must not go to the str functions. The data
   comes from malloc and whoever receives the struct frees it; copying the struct shares the same
   bytes. */
struct text {
  char* data;
  size_t size;
};

static struct text read_file(const char* folder, const char* name) {
  struct text t = {NULL, 0};
  char path[4096];
  FILE* f;
  long size;
  /* The precision cuts the folder to 4000 characters, which leaves 95 for the slash, the name and
     the final zero; the short names used here fit. */
  sprintf(path, "%.4000s/%s", folder, name);
  f = fopen(path, "rb");
  /* Measures the file by seeking to its end, then goes back to the start for the read. The order
     of the tests matters: a NULL file must end the chain before fseek sees it. */
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 ||
      fseek(f, 0, SEEK_SET) != 0) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(1);
  }
  t.size = (size_t)size;
  /* The extra byte keeps the request above zero for an empty file, since malloc(0) may return NULL
     and would then look like a failure. */
  t.data = (char*)malloc(t.size + 1);
  if (t.data == NULL || fread(t.data, 1, t.size, f) != t.size) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(1);
  }
  fclose(f);
  return t;
}

/* The code of `input` at `layer`: layercode's from FOLDER, or the one-shot
 * code without it. */
static struct text expected_code(const char* folder, int layer, struct text input) {
  static const char* const names[] = {"code1", "code2", "code3"};
  struct text code = {NULL, 0};
  size_t room;
  /* The layer must be 1 to 3, as it indexes the names; layer 3 reads code3. */
  if (folder != NULL) return read_file(folder, names[layer - 1]);
  /* This size is an upper bound to allocate by; the true length is what the call stores in
     code.size. */
  room = layercode_encode_size(input.size);
  code.data = (char*)malloc(room);
  CHECK(layercode_encode(layer, input.data, input.size, code.data, room, &code.size) ==
        LAYERCODE_OK);
  return code;
}

/* The whole code of `in` by one encoder, fed in chunks of `chunk` bytes
 * (all at once when 0) after a first one of `first` bytes. */
static struct text stream_encode(int layer, size_t wrap, const unsigned char* in, size_t size,
                                 size_t first, size_t chunk) {
  struct text code = {NULL, 0};
  layercode_encoder* encoder = NULL;
  size_t room = 0, at = 0, written = 0;
  CHECK(layercode_encoder_new(&encoder, layer, wrap) == LAYERCODE_OK);
  if (encoder == NULL) return code;
  /* Room for the whole input in update calls plus what the finish may add, for which a size of 0
     asks. */
  room = layercode_encoder_size(encoder, size) + layercode_encoder_size(encoder, 0);
  code.data = (char*)malloc(room);
  /* Lets callers pass a first cut past the end: the whole input then goes in one update and the
     loop below does not run. */
  if (first > size) first = size;
  if (first > 0) {
    CHECK(layercode_encoder_update(encoder, in, first, code.data, room, &written) == LAYERCODE_OK);
    code.size += written;
    at = first;
  }
  while (at < size) {
    /* The last chunk is whatever remains: 100 bytes in chunks of 63 go as 63 and 37. With a chunk
       of 0 and a first cut of 30, the other 70 go at once. */
    size_t n = chunk == 0 || chunk > size - at ? size - at : chunk;
    /* The call is told of only the room that the size function names for this chunk, not all that
       is left in the buffer. So this also checks that the named size is enough in the encoder's
       present state. */
    CHECK(layercode_encoder_update(encoder, in + at, n, code.data + code.size,
                                   layercode_encoder_size(encoder, n), &written) == LAYERCODE_OK);
    code.size += written;
    at += n;
  }
  /* An encoder may hold back part of the code until it knows no more input comes, so the result is
     complete only after this call. For an empty input it is the only call made. */
  CHECK(layercode_encoder_finish(encoder, code.data + code.size, layercode_encoder_size(encoder, 0),
                                 &written) == LAYERCODE_OK);
  code.size += written;
  layercode_encoder_free(encoder);
  return code;
}

/* The bytes of `code` by one decoder, cut as stream_encode cuts. */
static struct text stream_decode(int mode, const char* code, size_t size, size_t first,
                                 size_t chunk, layercode_status* status) {
  struct text bytes = {NULL, 0};
  layercode_decoder* decoder = NULL;
  size_t at = 0, written = 0;
  *status = layercode_decoder_new(&decoder, mode);
  /* A decoder that cannot be made is counted as a failure here, but later statuses are left to the
     caller to judge. */
  CHECK(*status == LAYERCODE_OK);
  if (decoder == NULL) return bytes;
  bytes.data = (char*)malloc(layercode_decode_size(size) + layercode_decode_size(0));
  *status = LAYERCODE_OK;
  if (first > size) first = size;
  if (first > 0) {
    *status = layercode_decoder_update(decoder, code, first, bytes.data,
                                       layercode_decode_size(first), &written);
    /* Added whatever the status, because a call that meets a fault still reports the bytes it
       wrote before it. */
    bytes.size += written;
    at = first;
  }
  /* Stops at the first failing status and skips the finish, so the caller sees that status and the
     bytes decoded up to it. */
  while (*status == LAYERCODE_OK && at < size) {
    size_t n = chunk == 0 || chunk > size - at ? size - at : chunk;
    *status = layercode_decoder_update(decoder, code + at, n, bytes.data + bytes.size,
                                       layercode_decode_size(n), &written);
    bytes.size += written;
    at += n;
  }
  if (*status == LAYERCODE_OK) {
    *status = layercode_decoder_finish(decoder, bytes.data + bytes.size, layercode_decode_size(0),
                                       &written);
    bytes.size += written;
  }
  layercode_decoder_free(decoder);
  return bytes;
}

static void test_version(void) {
  const char* kernel = layercode_kernel();
  CHECK(strcmp(layercode_version(), LAYERCODE_VERSION_STRING) == 0);
  CHECK(layercode_version_number() == LAYERCODE_VERSION_NUMBER);
  /* The kernel depends on the machine, so the check accepts each name in this list; a new kernel
     needs its name added here. */
  CHECK(strcmp(kernel, "plain") == 0 || strcmp(kernel, "lookup") == 0 ||
        strcmp(kernel, "ssse3") == 0 || strcmp(kernel, "avx2") == 0 ||
        strcmp(kernel, "avx512") == 0 || strcmp(kernel, "simd128") == 0 ||
        strcmp(kernel, "neon") == 0);
}

/* Each layer's one-shot code is layercode's, and decodes back by both
 * rules; so do chunks of the sizes where the kernels change paths. */
static void test_layers(const char* folder, struct text input) {
  static const char* const names[] = {"code1", "code2", "code3"};
  /* Sizes on both sides of 64 and 4096, single bytes, and one large chunk. The input made in main
     has 50000 bytes, so 70000 encodes it in one piece. */
  static const size_t chunks[] = {1, 63, 64, 65, 4095, 4096, 70000};
  const unsigned char* in = (const unsigned char*)input.data;
  int layer;
  size_t i;
  for (layer = 1; layer <= 3; ++layer) {
    struct text want = expected_code(folder, layer, input);
    size_t room = layercode_encode_size(input.size), written = 0, at = 0;
    char* code = (char*)malloc(room);
    unsigned char* bytes = (unsigned char*)malloc(layercode_decode_size(want.size));
    int mode;
    CHECK(layercode_encode(layer, in, input.size, code, room, &written) == LAYERCODE_OK);
    same_bytes(names[layer - 1], code, written, want.data, want.size);
    /* The loop relies on the two modes being consecutive integers. Valid code must give the same
       bytes by both, with position 0 meaning no fault. */
    for (mode = LAYERCODE_DEFAULT; mode <= LAYERCODE_STRICT; ++mode) {
      CHECK(layercode_decode(want.data, want.size, mode, bytes, layercode_decode_size(want.size),
                             &written, &at) == LAYERCODE_OK);
      CHECK(at == 0);
      same_bytes("decoded", bytes, written, input.data, input.size);
    }
    for (i = 0; i < sizeof chunks / sizeof chunks[0]; ++i) {
      layercode_status status;
      struct text again = stream_encode(layer, 0, in, input.size, 0, chunks[i]);
      /* Decodes the expected code rather than the one just streamed, so a fault in the encoder
         cannot hide one in the decoder or be blamed on it. */
      struct text back =
          stream_decode(LAYERCODE_STRICT, want.data, want.size, 0, chunks[i], &status);
      same_bytes("streamed code", again.data, again.size, want.data, want.size);
      CHECK(status == LAYERCODE_OK);
      same_bytes("streamed bytes", back.data, back.size, input.data, input.size);
      free(again.data);
      free(back.data);
    }
    free(code);
    free(bytes);
    free(want.data);
  }
  /* The wrapped code exists only as a file, so without a folder this comparison is left out. */
  if (folder != NULL) {
    /* Lines of 7, as layercode -w 7 writes them. */
    struct text want = read_file(folder, "wrapped");
    struct text code = stream_encode(3, 7, in, input.size, 0, 4096);
    same_bytes("wrapped", code.data, code.size, want.data, want.size);
    free(code.data);
    free(want.data);
  }
}

/* A small input cut at every place gives the one-shot code and bytes. */
static void test_every_cut(void) {
  unsigned char in[100];
  size_t i, cut;
  int layer;
  /* As 37 is odd, the 100 values are all different modulo 256: 11, 48, 85 and so on, wrapping to
     14 at index 7. */
  for (i = 0; i < sizeof in; ++i) in[i] = (unsigned char)(i * 37 + 11);
  for (layer = 1; layer <= 3; ++layer) {
    size_t wraps[] = {0, 1, 7, 76};
    size_t w;
    char whole[1024];
    size_t whole_size = 0;
    CHECK(layercode_encode(layer, in, sizeof in, whole, sizeof whole, &whole_size) == LAYERCODE_OK);
    /* Both ends count: a cut of 0 puts everything in the second chunk, and a cut of 100 everything
       in the first. */
    for (cut = 0; cut <= sizeof in; ++cut) {
      layercode_status status;
      struct text code = stream_encode(layer, 0, in, sizeof in, cut, 0);
      struct text bytes;
      same_bytes("cut code", code.data, code.size, whole, whole_size);
      /* Here the cut counts characters of code, not bytes of input, so it can fall inside the code
         of one byte. */
      bytes = stream_decode(LAYERCODE_STRICT, whole, whole_size, cut, 0, &status);
      CHECK(status == LAYERCODE_OK);
      same_bytes("cut bytes", bytes.data, bytes.size, in, sizeof in);
      free(code.data);
      free(bytes.data);
    }
    for (w = 0; w < sizeof wraps / sizeof wraps[0]; ++w) {
      /* The reference is fed one byte at a time, so the encoder must carry its column from call to
         call. Each two-chunk run below must break the lines at the same places. */
      struct text lines = stream_encode(layer, wraps[w], in, sizeof in, 0, 1);
      for (cut = 0; cut <= sizeof in; ++cut) {
        struct text code = stream_encode(layer, wraps[w], in, sizeof in, cut, 0);
        same_bytes("cut lines", code.data, code.size, lines.data, lines.size);
        free(code.data);
      }
      if (wraps[w] != 0) {
        /* The lines joined are the one-shot code; each is full but the last. */
        size_t j, k = 0, column = 0;
        int full = 1;
        for (j = 0; j < lines.size; ++j) {
          if (lines.data[j] == '\n') {
            /* A line feed must come after exactly the wrapped width, unless it ends the text. For
               "3a27\n43\n" at width 4, the first follows 4 characters, and the second follows 2
               but is the last character. */
            full = full && (column == wraps[w] || j + 1 == lines.size);
            column = 0;
          } else {
            /* Joins the lines in place. The write index never passes the read index, so no
               character is overwritten before it is read. */
            lines.data[k++] = lines.data[j];
            ++column;
          }
        }
        CHECK(full && lines.size > 0 && lines.data[lines.size - 1] == '\n');
        same_bytes("joined lines", lines.data, k, whole, whole_size);
      }
      free(lines.data);
    }
  }
}

/* Strict and default decoding of codes with faults: what each writes, and
 * where the strict rules find the first fault. */
static void test_rules(void) {
  /* In "3a274" the last character is missing, which leaves 14 bits: "H" and six bits more. The
     default rules fill these with two zero bits to give "h"; the strict rules write only "H" and
     report position 6, one past the end. Line feeds are valid by both rules, but a space or a
     carriage return is a strict fault. */
  static const struct {
    const char* code;
    const char* default_bytes;
    const char* strict_bytes;
    size_t position; /* counted from 1; 0: valid by the strict rules */
  } cases[] = {
      {"3a2743", "Hi", "Hi", 0}, {"3a2743\n", "Hi", "Hi", 0},     {"3a27\n43\n", "Hi", "Hi", 0},
      {"3a27 43", "Hi", "H", 5}, {"3a2743\r\n", "Hi", "Hi", 7},   {"3a2743X", "Hi", "Hi", 7},
      {"A3a2743", "Hi", "", 1},  {"3a274", "Hh", "H", 6},         {"3a27434", "Hi\x80", "Hi", 8},
      {"", "", "", 0},           {"0100100001101001", "", "", 1}, {"3a2743\x80", "Hi", "Hi", 7},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const char* code = cases[i].code;
    /* Position starts at 99, a value no case expects, so a call that fails to set it is caught. */
    size_t size = strlen(code), written = 0, position = 99, cut;
    unsigned char out[64];
    layercode_status status;
    CHECK(layercode_decode(code, size, LAYERCODE_DEFAULT, out, sizeof out, &written, &position) ==
          LAYERCODE_OK);
    CHECK(position == 0);
    /* Taking the length with strlen works because no expected string contains a zero byte. */
    same_bytes("default", out, written, cases[i].default_bytes, strlen(cases[i].default_bytes));
    status = layercode_decode(code, size, LAYERCODE_STRICT, out, sizeof out, &written, &position);
    CHECK(status == (cases[i].position == 0 ? LAYERCODE_OK : LAYERCODE_INVALID_INPUT));
    CHECK(position == cases[i].position);
    same_bytes("strict", out, written, cases[i].strict_bytes, strlen(cases[i].strict_bytes));
    /* The same in two chunks, wherever the cut. */
    for (cut = 0; cut <= size; ++cut) {
      layercode_decoder* decoder = NULL;
      size_t total = 0;
      CHECK(layercode_decoder_new(&decoder, LAYERCODE_STRICT) == LAYERCODE_OK);
      /* For "3a27 43" with its fault at 5, a cut of 5 or more meets the fault in this call, and a
         smaller cut meets it in the next. */
      status = layercode_decoder_update(decoder, code, cut, out, sizeof out, &written);
      total += written;
      if (status == LAYERCODE_OK) {
        status = layercode_decoder_update(decoder, code + cut, size - cut, out + total,
                                          sizeof out - total, &written);
        total += written;
      } else {
        /* Refused once it has met a fault. */
        CHECK(layercode_decoder_update(decoder, code + cut, size - cut, out + total,
                                       sizeof out - total, &written) == LAYERCODE_INVALID_INPUT);
        CHECK(written == 0);
      }
      if (status == LAYERCODE_OK) {
        /* Leftover bits show only here, since more characters could still have completed them. So
           "3a274" passes both updates and fails at the finish. */
        status = layercode_decoder_finish(decoder, out + total, sizeof out - total, &written);
        total += written;
      } else {
        CHECK(layercode_decoder_finish(decoder, out + total, sizeof out - total, &written) ==
              LAYERCODE_INVALID_INPUT);
      }
      CHECK(status == (cases[i].position == 0 ? LAYERCODE_OK : LAYERCODE_INVALID_INPUT));
      /* The position counts from the start of the whole code, not of the chunk, and can still be
         read after the finish. */
      CHECK(layercode_decoder_error_position(decoder) == cases[i].position);
      same_bytes("strict in two", out, total, cases[i].strict_bytes, strlen(cases[i].strict_bytes));
      /* An empty code after it has no fault of its own. */
      CHECK(layercode_decoder_finish(decoder, out, sizeof out, &written) == LAYERCODE_OK);
      CHECK(written == 0 && layercode_decoder_error_position(decoder) == 0);
      /* After the finish, a new code from the start. */
      CHECK(layercode_decoder_update(decoder, "3a2743", 6, out, sizeof out, &written) ==
            LAYERCODE_OK);
      /* The total is reused for the finish's count, so the length compared below is the sum of
         both calls. */
      CHECK(layercode_decoder_finish(decoder, out + written, sizeof out - written, &total) ==
            LAYERCODE_OK);
      CHECK(layercode_decoder_error_position(decoder) == 0);
      same_bytes("next code", out, written + total, "Hi", 2);
      layercode_decoder_free(decoder);
    }
  }
}

/* Every status, its message, and the calls that give it. */
static void test_statuses(void) {
  static const int statuses[] = {LAYERCODE_OK, LAYERCODE_INVALID_INPUT, LAYERCODE_BUFFER_TOO_SMALL,
                                 LAYERCODE_NO_MEMORY, LAYERCODE_BAD_ARGUMENT};
  char code[256];
  unsigned char bytes[256];
  /* The nonzero starting values make it visible whether a refused call sets its results to 0. */
  size_t written = 7, position = 7, i, j;
  layercode_encoder* encoder = NULL;
  layercode_decoder* decoder = NULL;
  for (i = 0; i < 5; ++i) {
    const char* message = layercode_status_message(statuses[i]);
    CHECK(message != NULL && message[0] != '\0' && strchr(message, '\n') == NULL);
    /* Compares each message with those before it, which covers every pair once, and then with the
       message for an unknown number. */
    for (j = 0; j < i; ++j) CHECK(strcmp(message, layercode_status_message(statuses[j])) != 0);
    CHECK(strcmp(message, layercode_status_message(99)) != 0);
  }
  CHECK(strcmp(layercode_status_message(LAYERCODE_BUFFER_TOO_SMALL), "output buffer too small") ==
        0);
  CHECK(strcmp(layercode_status_message(-1), "unknown status") == 0);

  /* Bad arguments, never a crash. */
  CHECK(layercode_encode(0, "Hi", 2, code, sizeof code, &written) == LAYERCODE_BAD_ARGUMENT);
  CHECK(layercode_encode(4, "Hi", 2, code, sizeof code, &written) == LAYERCODE_BAD_ARGUMENT);
  CHECK(layercode_encode(3, NULL, 2, code, sizeof code, &written) == LAYERCODE_BAD_ARGUMENT);
  CHECK(layercode_encode(3, "Hi", 2, NULL, sizeof code, &written) == LAYERCODE_BAD_ARGUMENT);
  CHECK(layercode_encode(3, "Hi", 2, code, sizeof code, NULL) == LAYERCODE_BAD_ARGUMENT);
  CHECK(layercode_decode("3a", 2, 2, bytes, sizeof bytes, &written, NULL) ==
        LAYERCODE_BAD_ARGUMENT);
  CHECK(layercode_decode(NULL, 2, LAYERCODE_DEFAULT, bytes, sizeof bytes, &written, NULL) ==
        LAYERCODE_BAD_ARGUMENT);
  CHECK(written == 0);
  CHECK(layercode_encoder_new(NULL, 3, 0) == LAYERCODE_BAD_ARGUMENT);
  /* Gives the handle a value that is not NULL, so the next check proves that a failed creation
     resets it. The address is never used as an encoder. */
  encoder = (layercode_encoder*)code;
  CHECK(layercode_encoder_new(&encoder, 9, 0) == LAYERCODE_BAD_ARGUMENT && encoder == NULL);
  CHECK(layercode_encoder_update(NULL, "Hi", 2, code, sizeof code, &written) ==
        LAYERCODE_BAD_ARGUMENT);
  CHECK(layercode_encoder_finish(NULL, code, sizeof code, &written) == LAYERCODE_BAD_ARGUMENT);
  CHECK(layercode_encoder_size(NULL, 10) == 0);
  CHECK(layercode_decoder_new(&decoder, -1) == LAYERCODE_BAD_ARGUMENT && decoder == NULL);
  CHECK(layercode_decoder_update(NULL, "3a", 2, bytes, sizeof bytes, &written) ==
        LAYERCODE_BAD_ARGUMENT);
  CHECK(layercode_decoder_finish(NULL, bytes, sizeof bytes, &written) == LAYERCODE_BAD_ARGUMENT);
  CHECK(layercode_decoder_error_position(NULL) == 0);
  layercode_encoder_free(NULL);
  layercode_decoder_free(NULL);

  /* Too small by one, then just enough: "Hi" is "3a2743" at layer 3. */
  CHECK(layercode_encode(3, "Hi", 2, code, 5, &written) == LAYERCODE_BUFFER_TOO_SMALL);
  CHECK(written == 0);
  CHECK(layercode_encode(3, "Hi", 2, code, 6, &written) == LAYERCODE_OK);
  same_bytes("just enough", code, written, "3a2743", 6);
  /* Two bytes are due and there is room for one: nothing is written, and position stays 0 because
     the code itself has no fault. */
  CHECK(layercode_decode("3a2743", 6, LAYERCODE_DEFAULT, bytes, 1, &written, &position) ==
        LAYERCODE_BUFFER_TOO_SMALL);
  CHECK(written == 0 && position == 0);
  /* The position is optional: NULL is accepted even by the strict rules. */
  CHECK(layercode_decode("3a2743", 6, LAYERCODE_STRICT, bytes, 2, &written, NULL) == LAYERCODE_OK);
  same_bytes("just enough", bytes, written, "Hi", 2);
  /* A streaming call refused for room consumes nothing. */
  CHECK(layercode_encoder_new(&encoder, 3, 4) == LAYERCODE_OK);
  CHECK(layercode_encoder_update(encoder, "Hi", 2, code, 2, &written) ==
        LAYERCODE_BUFFER_TOO_SMALL);
  /* The same two bytes are passed again. Had the refused call taken them in, the text compared
     below would hold their code twice. */
  CHECK(layercode_encoder_update(encoder, "Hi", 2, code, 7, &written) == LAYERCODE_OK);
  /* The finish still has something to write, at least the last line feed, so no room is too
     little. The refusal leaves the encoder as it was, and the next call with 2 succeeds. Position
     merely holds the finish's count here. */
  CHECK(layercode_encoder_finish(encoder, code + written, 0, &position) ==
        LAYERCODE_BUFFER_TOO_SMALL);
  CHECK(layercode_encoder_finish(encoder, code + written, 2, &position) == LAYERCODE_OK);
  same_bytes("lines", code, written + position, "3a27\n43\n", 8);
  layercode_encoder_free(encoder);
  CHECK(layercode_decoder_new(&decoder, LAYERCODE_DEFAULT) == LAYERCODE_OK);
  /* 46 bits: the first 32 come as soon as they are whole. */
  CHECK(layercode_decoder_update(decoder, "3a27433a27433a274", 17, bytes, 3, &written) ==
        LAYERCODE_BUFFER_TOO_SMALL);
  CHECK(layercode_decoder_update(decoder, "3a27433a27433a274", 17, bytes, 4, &written) ==
        LAYERCODE_OK);
  CHECK(written == 4);
  /* Of the 46 bits, 32 are already written as "HiHi". The 14 left make "H" and six bits that are
     filled up to "h", so the finish needs two bytes of room. */
  CHECK(layercode_decoder_finish(decoder, bytes + 4, 1, &position) == LAYERCODE_BUFFER_TOO_SMALL);
  CHECK(layercode_decoder_finish(decoder, bytes + 4, 2, &position) == LAYERCODE_OK);
  same_bytes("completed", bytes, 4 + position, "HiHiHh", 6);
  /* Sizes past what a size_t can hold: no room can be asked for. */
  CHECK(layercode_encode_size((size_t)-1) == 0);
  CHECK(layercode_decode_size((size_t)-1) == 0);
  /* The buffer holds 256 bytes, far fewer than the size claims, so the call must refuse by the
     size alone before it reads the input. */
  CHECK(layercode_encode(1, code, (size_t)-1, code, sizeof code, &written) == LAYERCODE_NO_MEMORY);
  CHECK(layercode_decoder_update(decoder, code, (size_t)-1, bytes, sizeof bytes, &written) ==
        LAYERCODE_NO_MEMORY);
  layercode_decoder_free(decoder);
}

/* NULL with a size of 0 is an empty input, and an empty output. */
static void test_empty(void) {
  size_t written = 7, position = 7;
  layercode_encoder* encoder = NULL;
  layercode_decoder* decoder = NULL;
  int layer, mode;
  for (layer = 1; layer <= 3; ++layer) {
    CHECK(layercode_encode(layer, NULL, 0, NULL, 0, &written) == LAYERCODE_OK && written == 0);
    /* Wrapping is on to show that an empty input gives no line at all: the finish writes not even
       a line feed. */
    CHECK(layercode_encoder_new(&encoder, layer, 76) == LAYERCODE_OK);
    CHECK(layercode_encoder_update(encoder, NULL, 0, NULL, 0, &written) == LAYERCODE_OK);
    CHECK(written == 0);
    CHECK(layercode_encoder_finish(encoder, NULL, 0, &written) == LAYERCODE_OK && written == 0);
    layercode_encoder_free(encoder);
  }
  for (mode = LAYERCODE_DEFAULT; mode <= LAYERCODE_STRICT; ++mode) {
    CHECK(layercode_decode(NULL, 0, mode, NULL, 0, &written, &position) == LAYERCODE_OK);
    CHECK(written == 0 && position == 0);
    CHECK(layercode_decoder_new(&decoder, mode) == LAYERCODE_OK);
    CHECK(layercode_decoder_update(decoder, NULL, 0, NULL, 0, &written) == LAYERCODE_OK);
    CHECK(layercode_decoder_finish(decoder, NULL, 0, &written) == LAYERCODE_OK && written == 0);
    layercode_decoder_free(decoder);
  }
}

/* One thread's work. Both jobs point to the same input, which the threads only read, while each
   has its own expected code. The thread writes ok, and the main thread reads it only after the
   join. */
struct job {
  struct text input;
  struct text code;
  int layer;
  int ok;
};

/* Encodes and decodes the input again and again with states of its own. */
static void* round_trips(void* argument) {
  struct job* job = (struct job*)argument;
  int round;
  job->ok = 1;
  for (round = 0; round < 20; ++round) {
    layercode_status status;
    /* The round moves the cuts: the first chunk grows from 0 to 19 bytes here and from 0 to 57
       characters in the decoding, so chunk borders fall differently each time. */
    struct text code = stream_encode(job->layer, 0, (const unsigned char*)job->input.data,
                                     job->input.size, (size_t)round, 1000);
    struct text bytes =
        stream_decode(LAYERCODE_STRICT, code.data, code.size, (size_t)round * 3, 777, &status);
    /* One bad round leaves ok at 0 for good. The sizes are compared before the bytes, so memcmp
       never reads past the shorter of the two. */
    job->ok = job->ok && status == LAYERCODE_OK && code.size == job->code.size &&
              memcmp(code.data, job->code.data, code.size) == 0 && bytes.size == job->input.size &&
              memcmp(bytes.data, job->input.data, bytes.size) == 0;
    free(code.data);
    free(bytes.data);
  }
  return NULL;
}

static void test_threads(const char* folder, struct text input) {
  struct job jobs[2];
  pthread_t threads[2];
  int i;
  jobs[0].code = expected_code(folder, 1, input);
  jobs[1].code = expected_code(folder, 3, input);
  jobs[0].layer = 1;
  jobs[1].layer = 3;
  /* Both threads are started before either is joined, so that two layers can be at work at the
     same time. */
  for (i = 0; i < 2; ++i) {
    jobs[i].input = input;
    CHECK(pthread_create(&threads[i], NULL, round_trips, &jobs[i]) == 0);
  }
  for (i = 0; i < 2; ++i) {
    CHECK(pthread_join(threads[i], NULL) == 0);
    CHECK(jobs[i].ok);
    /* The expected code may be freed only after the join, as the thread compares with it in each
       round. */
    free(jobs[i].code.data);
  }
}

int main(int argc, char** argv) {
  struct text input;
  const char* folder = argc == 2 ? argv[1] : NULL;
  if (argc > 2) {
    fprintf(stderr, "usage: layercode_test [FOLDER]\n");
    return 2;
  }
  if (folder != NULL) {
    input = read_file(folder, "input.bin");
  } else {
    /* Every byte value, then a pattern long enough for the wide paths. */
    size_t i;
    input.size = 50000;
    input.data = (char*)malloc(input.size);
    for (i = 0; i < input.size; ++i) {
      /* The first 256 bytes take each value once; from there on they stay within 0 to 250,
         starting with 188 at index 256. The product alone would repeat every 251 bytes, and the
         term i / 300 shifts the pattern by one every 300 bytes. */
      input.data[i] = (char)(i < 256 ? i : (i * 7919 + i / 300) % 251);
    }
  }
  test_version();
  test_layers(folder, input);
  test_every_cut();
  test_rules();
  test_statuses();
  test_empty();
  test_threads(folder, input);
  /* The thread test shares this buffer without copying it, so it is freed only after that test has
     joined its threads. */
  free(input.data);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed (kernel %s)\n", failures, layercode_kernel());
    return 1;
  }
  printf("layercode %s, kernel %s: every check passed\n", layercode_version(), layercode_kernel());
  return 0;
}
