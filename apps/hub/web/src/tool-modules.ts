// The hub's five tool modules, in table order.
import type { AcceptRule, CommandResult, FeatureDefinition, FeatureStage, OutgoingItem, ToolCommand, ToolModule } from "./contract";
import { errorText } from "./lib/listeners";

const IMAGES: AcceptRule[] = [{ kind: "image", mime: ["image/png", "image/jpeg", "image/webp"] }];

type Row = [name: string, title: string, description: string, on: boolean, stage: FeatureStage];

function features(toolId: string, rows: Row[]): FeatureDefinition[] {
  return rows.map(([name, title, description, on, stage]) => ({ id: `${toolId}.${name}`, title, description, default: on, stage }));
}

const librarySearch: ToolCommand = {
  id: "library.search",
  title: "Search the library",
  description: "Searches the library and shows the results in the Library tab. Optional kind filter.",
  feature: "library.search",
  params: {
    type: "object",
    properties: {
      query: { type: "string", minLength: 1, description: "Search words." },
      kind: {
        type: "string",
        enum: ["templates", "fonts", "prints", "images", "phrases"],
        description: "Only this kind of item.",
      },
    },
    required: ["query"],
  },
  async run(args, context): Promise<CommandResult> {
    const query = String(args.query);
    context.openTool();
    context.emitToView("search", { query, kind: args.kind ?? null });
    return { ok: true, message: `Searching the library for "${query}".` };
  },
};

const libraryOpenItem: ToolCommand = {
  id: "library.open-item",
  title: "Open a library item",
  description: "Opens one library item by id in the Library tab.",
  feature: "library.browse",
  params: {
    type: "object",
    properties: { id: { type: "string", minLength: 1, description: "Library item id." } },
    required: ["id"],
  },
  async run(args, context): Promise<CommandResult> {
    const id = String(args.id);
    context.openTool();
    context.emitToView("open-item", { id });
    return { ok: true, message: `Opening library item ${id}.` };
  },
};

const lumettoSendImage: ToolCommand = {
  id: "lumetto.send-image",
  title: "Send the design to another tool",
  description: "Exports the active Lumetto document as a PNG and sends it to another tool (for example scenova).",
  params: {
    type: "object",
    properties: { to: { type: "string", minLength: 1, description: "Id of the tool that receives it." } },
    required: ["to"],
  },
  async run(args, { host }): Promise<CommandResult> {
    const to = String(args.to);
    if (!host.native) return { ok: false, error: "Lumetto is not available.", code: "failed" };
    let image;
    try {
      image = await host.native.exportImage();
    } catch (error) {
      return { ok: false, error: `Lumetto could not export: ${errorText(error)}`, code: "failed" };
    }
    const item: OutgoingItem = { kind: "image", name: image.name, mime: image.mime, blob: image.blob };
    if (image.width !== undefined) item.width = image.width;
    if (image.height !== undefined) item.height = image.height;
    const result = await host.transfer.send(to, item);
    if (!result.ok) return { ok: false, error: result.message, code: "failed" };
    return { ok: true, message: `Sent ${image.name} to ${to}.`, data: { bytes: result.byteLength } };
  },
};

export const TOOL_MODULES: ToolModule[] = [
  {
    id: "brennic",
    name: "Brennic",
    description: "Get images print-ready: upscale, remove backgrounds and colours, set DPI, compress.",
    order: 10,
    features: features("brennic", [
      ["tool", "Brennic", "Shows the Brennic tab. Off until Brennic's web app runs in the hub.", false, "hidden"],
      ["upscale", "Upscaler", "Free AI upscaler (2x, 4x, 8x).", true, "v1"],
      ["background-removal", "Background removal", "Removes the background of an image.", true, "v1"],
      ["color-removal", "Colour removal", "Removes a chosen colour, with a manual colour picker.", true, "v1"],
      ["dpi", "DPI and print size", "Sets the DPI and print size of the export.", true, "v1"],
      ["compression", "Compression", "Export compression levels.", true, "v1"],
      ["presets", "Presets", "Saved tool chains, applied in one click.", true, "v1"],
      ["batch", "Batch", "Processes many images with the same tools.", true, "v1"],
    ]),
    toolFeature: "brennic.tool",
    accepts: IMAGES,
    mount: { kind: "web" },
    commands: [],
  },
  {
    id: "scenova",
    name: "Scenova",
    description: "Drag and drop your designs onto realistic mockups.",
    order: 20,
    features: features("scenova", [
      ["tool", "Scenova", "Shows the Scenova tab.", true, "v1"],
      ["drag-drop", "Drag and drop onto mockups", "Drop an image on a mockup to place it.", true, "v1"],
      ["mockups", "Free mockup collection", "The free mockups shipped with Scenova.", true, "v1"],
      ["realism-controls", "Realism controls", "Fabric texture, lighting and warp strength.", true, "v1"],
      ["creator", "Mockup Creator", "Make new mockups. Testers only.", false, "internal"],
      ["library-page", "Library page", "Browse mockups from the library inside Scenova.", false, "hidden"],
      ["store-view", "Store view", "Mockups shown as a store listing.", false, "hidden"],
    ]),
    toolFeature: "scenova.tool",
    accepts: IMAGES,
    mount: { kind: "web" },
    commands: [],
  },
  {
    id: "lumetto",
    name: "Lumetto",
    description: "Design text-based prints fast: many phrases, one layout, export them all.",
    order: 30,
    features: features("lumetto", [
      ["tool", "Lumetto", "Shows the Lumetto tab.", true, "v1"],
      ["phrases-sheet", "Phrases sheet", "Paste many phrases, with a sheet of the text per text layer.", true, "v1"],
      ["cycle-sheet", "Cycle Sheet", "Cycles the design through every row of the sheet.", true, "v1"],
      ["export-all", "Export All", "Exports one file per phrase row.", true, "v1"],
      ["text-effects", "Text effects", "Every Fotmora text effect.", true, "v1"],
      ["phrases-spread", "Even phrase spread", "Spreads phrases evenly across text layers.", true, "v1"],
      ["knockout-stroke", "Knockout stroke", "A stroke that cuts through to the background.", true, "v1"],
      ["ai-chat", "AI chat", "Create and edit designs by chatting.", true, "v1"],
      ["voice", "Voice", "Voice commands, including from a phone.", true, "v1"],
      ["mockup-view", "Mockup view", "Shows the design on a mockup inside Lumetto.", false, "hidden"],
    ]),
    toolFeature: "lumetto.tool",
    accepts: IMAGES,
    mount: { kind: "native", surface: "lumetto", load: () => import("./tools/views/EditorStatusView").then((view) => view.default) },
    commands: [lumettoSendImage],
  },
  {
    id: "glyphane",
    name: "Glyphane",
    description: "Turn a sheet of hand lettering into an installable font.",
    order: 40,
    features: features("glyphane", [
      ["tool", "Glyphane", "Shows the Glyphane tab.", true, "v1"],
      ["font-from-lettering", "Font from lettering", "Upload a lettering sheet; the font is made with every character.", true, "v1"],
      ["auto-kerning", "Spacing and automatic kerning", "Letter spacing and automatic kerning.", true, "v1"],
      ["styles-header", "Styles header", "Styles header on the home page.", true, "v1"],
      ["your-fonts", "Your fonts", "The list of fonts you made.", true, "v1"],
      ["download-formats", "Download formats", "Every download format (OTF, TTF, WOFF2).", true, "v1"],
      ["letter-versions", "Letter versions", "Several versions of each letter.", false, "hidden"],
      ["share", "Share fonts", "Share a font with a link.", false, "hidden"],
      ["private-fonts", "Private fonts", "Public and private fonts.", false, "hidden"],
    ]),
    toolFeature: "glyphane.tool",
    accepts: IMAGES,
    mount: { kind: "web" },
    commands: [],
  },
  {
    id: "library",
    name: "Library",
    description: "Templates, fonts, prints, images and phrases, in one library.",
    order: 50,
    features: features("library", [
      ["tool", "Library", "Shows the Library tab.", true, "v1"],
      ["browse", "Browse with tabs", "Browse by kind (templates, fonts, prints, images, phrases).", true, "v1"],
      ["search", "Search", "Search the library.", true, "v1"],
      ["sorting", "Sorting", "Sort results.", true, "v1"],
      ["tag-filter", "Tag filter", "Filter by tag.", true, "v1"],
      ["likes", "Likes", "Like items.", true, "v1"],
      ["download", "Download", "Download an item.", true, "v1"],
      ["font-preview", "Font preview", "Preview fonts with your own text.", true, "v1"],
      ["adult-switch", "18+ switch", "Show or hide adult content.", true, "v1"],
      ["owner-controls", "Owner controls", "The library owner's management controls.", true, "v1"],
      ["use-in-app", "Use in another app", "Buttons that open an item in another tool.", false, "hidden"],
      ["collections", "Collections", "Collections of items (.lucollection).", false, "hidden"],
      ["groups", "Groups", "Groups of items.", false, "hidden"],
      ["add-tags", "Add tags", "Users add tags to items.", false, "hidden"],
      ["import", "Import", "Import items in bulk.", false, "hidden"],
      ["visitor-trash", "Visitor trash", "Trash for visitors' items.", false, "hidden"],
      ["kindred-scan", "Kindred Scan", "Finds variations of an item.", false, "hidden"],
      ["public-private", "Public and private items", "Choose who sees an item.", false, "hidden"],
    ]),
    toolFeature: "library.tool",
    accepts: IMAGES,
    mount: { kind: "component", load: () => import("./library").then((view) => view.default) },
    commands: [librarySearch, libraryOpenItem],
  },
];
