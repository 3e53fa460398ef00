// Counts the characters of a code, those of them that are code (the digits 2
// to 7 and the letters a and b) and its line breaks, so that the page can say
// how many were dropped: line breaks are the code's layout (layercode wraps
// its lines, and a text box turns CR LF into LF), not characters lost. A
// string counts its code points; bytes count their UTF-8 characters, every
// byte but a continuation byte.
export function codeCharacters(input) {
  let all = 0;
  let code = 0;
  let breaks = 0;
  if (typeof input === 'string') {
    for (let i = 0; i < input.length; ++i) {
      const c = input.charCodeAt(i);
      if (c >= 0xdc00 && c <= 0xdfff) continue; // the second half of a pair
      all += 1;
      if ((c >= 0x32 && c <= 0x37) || c === 0x61 || c === 0x62) code += 1;
      else if (c === 0x0a || c === 0x0d) breaks += 1;
    }
  } else {
    for (let i = 0; i < input.length; ++i) {
      const c = input[i];
      if ((c & 0xc0) === 0x80) continue;
      all += 1;
      if ((c >= 0x32 && c <= 0x37) || c === 0x61 || c === 0x62) code += 1;
      else if (c === 0x0a || c === 0x0d) breaks += 1;
    }
  }
  return { all, code, breaks };
}
