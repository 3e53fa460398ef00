// Runs the codec off the page's thread for large inputs, so that the page
// stays responsive; reports progress as it goes. The page sends the compiled
// module first, then one job at a time. A decode also counts the code's
// characters, and those that are code.
import { codeCharacters } from './characters.js';
import { load } from './codec.js';

let codec = null;
let queue = Promise.resolve();

// Progress at most every 50 ms.
function reporter(id) {
  let last = 0;
  return (done, total) => {
    const now = performance.now();
    if (now - last < 50 && done < total) return;
    last = now;
    postMessage({ id, progress: total ? done / total : 1 });
  };
}

async function bytesOf(source) {
  if (source instanceof Blob) return new Uint8Array(await source.arrayBuffer());
  return source;
}

async function run({ id, op, source, layer, strict }) {
  try {
    const onProgress = reporter(id);
    let result;
    let characters;
    if (op === 'encode') {
      result = codec.encodeBytes(await bytesOf(source), layer, { onProgress });
    } else {
      const bytes = await bytesOf(source);
      result = codec.decode(bytes, { strict, onProgress });
      characters = codeCharacters(bytes);
    }
    postMessage({ id, result, characters }, [result.buffer]);
  } catch (e) {
    const error = { name: e?.name ?? 'Error', message: String(e?.message ?? e) };
    if (e?.position !== undefined) error.position = e.position;
    postMessage({ id, error });
  }
}

onmessage = ({ data }) => {
  if (data.module) {
    queue = load({ module: data.module }).then((c) => {
      codec = c;
    });
    return;
  }
  queue = queue.then(() => run(data));
};
