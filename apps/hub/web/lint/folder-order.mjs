// The lint rule that keeps the page's folders pointing one way. The top-level folders of src/
// (and the modules at its top, named without their extension) stand in layers, lowest first;
// the layers are written once, as the rule's "layers" option in .oxlintrc.json. An entry is one
// name, or a list of names that stand side by side. A module imports from its own folder and
// from lower layers only: never from a higher layer, nor from another folder of its own layer.
// Every kind of import counts (type-only, re-exports, dynamic import()); test files may import
// anything, since tests stand above the page. A module's folder is the first folder below the
// nearest folder named "src" above it, inside the working folder.
import { basename, dirname, relative, resolve, sep } from "node:path";

const TEST_FILE = /\.test\.[cm]?[jt]sx?$/;
const EXTENSION = /\.(d\.)?[cm]?[jt]sx?$/;

/** The folder named "src" nearest above a file, inside `top`; null when there is none. */
function rootOf(file, top) {
  for (let folder = dirname(file); folder === top || folder.startsWith(top + sep); folder = dirname(folder)) {
    if (basename(folder) === "src") return folder;
  }
  return null;
}

/** The top-level name of a path inside a root: its first folder, or the module without extension. */
function nameIn(root, path) {
  const parts = relative(root, path).split(sep);
  if (parts[0] === "" || parts[0] === "..") return null;
  return parts.length === 1 ? parts[0].replace(EXTENSION, "") : parts[0];
}

const rule = {
  meta: {
    type: "problem",
    docs: { description: "The page's folders import only from their own folder and lower layers." },
    schema: [
      {
        type: "object",
        properties: {
          layers: {
            type: "array",
            items: { anyOf: [{ type: "string" }, { type: "array", items: { type: "string" }, minItems: 1 }] },
          },
        },
        required: ["layers"],
        additionalProperties: false,
      },
    ],
  },
  create(context) {
    const file = context.filename;
    const root = rootOf(file, context.cwd);
    if (root === null || TEST_FILE.test(file)) return {};
    const level = new Map();
    context.options[0].layers.forEach((entry, index) => {
      for (const name of Array.isArray(entry) ? entry : [entry]) level.set(name, index);
    });
    const from = nameIn(root, file);

    const check = (source) => {
      if (!source || typeof source.value !== "string" || !source.value.startsWith(".")) return;
      const to = nameIn(root, resolve(dirname(file), source.value));
      if (to === null || to === from) return;
      for (const name of [from, to]) {
        if (!level.has(name)) {
          context.report({ node: source, message: `Folder order: "${name}" has no place in the layers (.oxlintrc.json).` });
          return;
        }
      }
      const [own, other] = [level.get(from), level.get(to)];
      if (other > own) context.report({ node: source, message: `Folder order: "${from}" may not import "${to}", which stands higher (layers in .oxlintrc.json).` });
      else if (other === own) context.report({ node: source, message: `Folder order: "${from}" may not import "${to}", which stands beside it (layers in .oxlintrc.json).` });
    };
    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
    };
  },
};

export default { meta: { name: "tessary" }, rules: { "folder-order": rule } };
