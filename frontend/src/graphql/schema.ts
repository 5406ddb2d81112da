// A schema read from an introspection answer, an introspection file or SDL:
// the types whose fields can be suggested, and a full client schema when the
// source carried type kinds.
import {
  GraphQLObjectType,
  GraphQLSchema,
  GraphQLString,
  type IntrospectionQuery,
  buildClientSchema,
  buildSchema,
  introspectionFromSchema,
} from "graphql";

export interface SchemaArgument {
  name: string;
}

export interface SchemaField {
  name: string;
  description?: string;
  type: Record<string, unknown>;
  args: SchemaArgument[];
}

export interface SchemaType {
  name: string;
  fields: SchemaField[];
}

export interface GraphSchema {
  // The query root type first.
  types: SchemaType[];
  client: GraphQLSchema | null;
}

export type SchemaRead = { schema: GraphSchema } | { error: string };

export const SCHEMA_FILE_LIMIT = 8 * 1024 * 1024;
export const SCHEMA_FILE_TYPES = ".graphql,.graphqls,.gql,.json";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const isField = (field: unknown): field is SchemaField =>
  isObject(field) &&
  typeof field.name === "string" &&
  isObject(field.type) &&
  Array.isArray(field.args) &&
  field.args.every((arg) => isObject(arg) && typeof arg.name === "string") &&
  (field.description === undefined || field.description === null || typeof field.description === "string");

const isSchemaType = (type: unknown): type is SchemaType =>
  isObject(type) &&
  typeof type.name === "string" &&
  !type.name.startsWith("__") &&
  Array.isArray(type.fields) &&
  type.fields.every(isField);

const failure = (error: unknown): SchemaRead => ({ error: error instanceof Error ? error.message : String(error) });

// SDL without a query root (only scalars, say) is introspected through a
// stand-in root that the result then leaves out.
function introspectionOfSDL(text: string): IntrospectionQuery {
  const schema = buildSchema(text);
  if (schema.getQueryType()) return introspectionFromSchema(schema);
  const root = new GraphQLObjectType({ name: "VantrelStandInRoot", fields: { id: { type: GraphQLString } } });
  const result = introspectionFromSchema(new GraphQLSchema({ ...schema.toConfig(), query: root }));
  const types = result.__schema.types.filter((type) => type.name !== root.name);
  return { __schema: { ...result.__schema, queryType: null, types } } as unknown as IntrospectionQuery;
}

function parsed(text: string, fromFile: boolean): { value: unknown } | { error: string } {
  if (fromFile && !text.trim().startsWith("{")) {
    return { value: introspectionOfSDL(text) };
  }
  try {
    return { value: JSON.parse(text) };
  } catch {
    return { error: fromFile ? "The schema file is not valid JSON." : "Expected a JSON schema response." };
  }
}

export function readSchema(text: string, fromFile: boolean): SchemaRead {
  let source: ReturnType<typeof parsed>;
  try {
    source = parsed(text, fromFile);
  } catch (error) {
    return failure(error);
  }
  if ("error" in source) return source;
  const { value } = source;
  const outer = isObject(value) && isObject(value.data) ? value.data : value;
  const part = isObject(outer) ? outer.__schema : undefined;
  if (!isObject(part) || !Array.isArray(part.types)) {
    return { error: "No schema returned. This endpoint may disable introspection." };
  }
  const kept = part.types.filter(isSchemaType);
  if (kept.length === 0) return { error: "No schema fields available" };
  let client: GraphQLSchema | null = null;
  if (part.types.some((type) => isObject(type) && "kind" in type)) {
    try {
      client = buildClientSchema({ __schema: part } as unknown as IntrospectionQuery);
    } catch (error) {
      return failure(error);
    }
  }
  const root = isObject(part.queryType) ? part.queryType.name : undefined;
  const first = kept.findIndex((type) => type.name === root);
  const types = first > 0 ? [kept[first], ...kept.slice(0, first), ...kept.slice(first + 1)] : kept;
  return { schema: { types, client } };
}

// The named type under list and non-null wrappers.
export function namedType(type: Record<string, unknown>): string {
  let at: unknown = type;
  for (let depth = 0; isObject(at) && depth < 32; depth++) {
    if (typeof at.name === "string") return at.name;
    at = at.ofType;
  }
  return "";
}
