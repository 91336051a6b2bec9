// Runs an exported detection model with ONNX Runtime (the engine's own runtime, from deps/) on one input and writes
// its first output, for the export's comparison with PyTorch.
//   node det_onnx_run.mjs MODEL INPUT.f32 H W OUTPUT.f32
import { createRequire } from 'module';
import fs from 'fs';
import path from 'path';
import { fileURLToPath } from 'url';

const here = path.dirname(fileURLToPath(import.meta.url));
const ort = createRequire(path.join(here, '../../deps/node_modules/'))('onnxruntime-node');
const [model, input, h, w, output] = process.argv.slice(2);
const bytes = fs.readFileSync(input);
const data = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
const session = await ort.InferenceSession.create(model);
const feeds = { [session.inputNames[0]]: new ort.Tensor('float32', data, [1, 3, Number(h), Number(w)]) };
const result = await session.run(feeds);
const first = result[session.outputNames[0]];
process.stdout.write(JSON.stringify({ dims: first.dims }) + '\n');
fs.writeFileSync(output, Buffer.from(first.data.buffer, first.data.byteOffset, first.data.byteLength));
